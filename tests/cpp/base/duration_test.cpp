/*
 * Pins the edge behaviour of Duration, a count of seconds plus nanoseconds, and of the helpers
 * that turn it into a clock deadline and back. Results too large to represent clamp to the largest
 * value. The two directions meet at Clock::time_point::max(): deadline_after yields it on
 * overflow, and time_until reads it as an endless wait.
 */
#include <gtest/gtest.h>

#include "base/duration.hpp"

namespace zelkor {
namespace {

using Clock = std::chrono::steady_clock;

TEST(Duration, FromMillis) {
  EXPECT_EQ(Duration::from_millis(50), (Duration{0, 50'000'000}));
  EXPECT_EQ(Duration::from_millis(1500), (Duration{1, 500'000'000}));
  EXPECT_EQ(Duration::from_millis(UINT64_MAX), (Duration{18'446'744'073'709'551, 615'000'000}));
}

TEST(DeadlineAfter, SaturatesInsteadOfWrapping) {
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(deadline_after<Clock>(now, Duration::from_millis(1500)), now + std::chrono::milliseconds(1500));
  EXPECT_EQ(deadline_after<Clock>(now, {}), now);
  EXPECT_EQ(deadline_after<Clock>(now, Duration::from_millis(UINT64_MAX)), Clock::time_point::max());
  EXPECT_EQ(deadline_after<Clock>(now, Duration::from_seconds(UINT64_MAX)), Clock::time_point::max());
  // Just past the clock's range, where only the nanoseconds overflow.
  const auto room = Clock::time_point::max() - now;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(room);
  // The cast drops the fraction of a second, so `whole` alone still fits the clock; adding
  // 999'999'999 ns reaches or passes its maximum.
  const Duration edge{static_cast<std::uint64_t>(whole.count()), 999'999'999};
  EXPECT_EQ(deadline_after<Clock>(now, edge), Clock::time_point::max());
}

TEST(DurationArithmetic, SaturatesAtTheLargestDuration) {
  EXPECT_EQ(saturating_mul(Duration::from_millis(500), 3), Duration::from_millis(1500));
  EXPECT_EQ(saturating_mul(Duration::from_millis(700), 0), Duration{});
  EXPECT_EQ(saturating_mul(Duration{0, 999'999'999}, 3), (Duration{2, 999'999'997}));
  EXPECT_EQ(saturating_mul(Duration::from_millis(UINT64_MAX), 1), Duration::from_millis(UINT64_MAX));
  // 1001 is the smallest factor that overflows here: times 1000 gives exactly UINT64_MAX seconds.
  EXPECT_EQ(saturating_mul(Duration::from_millis(UINT64_MAX), 1001), kMaxDuration);
  EXPECT_EQ(saturating_mul(kMaxDuration, UINT64_MAX), kMaxDuration);
  EXPECT_EQ(saturating_mul(Duration{0, 1}, UINT64_MAX), (Duration{18'446'744'073, 709'551'615}));

  EXPECT_EQ(saturating_add(Duration{1, 600'000'000}, Duration{0, 400'000'000}), (Duration{2, 0}));
  EXPECT_EQ(saturating_add(Duration::from_millis(UINT64_MAX), Duration::from_seconds(1)),
            (Duration{18'446'744'073'709'552, 615'000'000}));
  // The nanoseconds sum to 1.1 s, and the carried second no longer fits; with one second less, as
  // in the next check, it does.
  EXPECT_EQ(saturating_add(Duration{UINT64_MAX, 500'000'000}, Duration{0, 600'000'000}), kMaxDuration);
  EXPECT_EQ(saturating_add(Duration{UINT64_MAX - 1, 500'000'000}, Duration{0, 600'000'000}),
            (Duration{UINT64_MAX, 100'000'000}));
  EXPECT_EQ(saturating_add(kMaxDuration, Duration::from_seconds(UINT64_MAX)), kMaxDuration);
}

TEST(TimeUntil, IsZeroOncePassedAndLongestForNever) {
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(time_until<Clock>(now + std::chrono::milliseconds(1500), now), Duration::from_millis(1500));
  EXPECT_EQ(time_until<Clock>(now, now), Duration{});
  EXPECT_EQ(time_until<Clock>(now - std::chrono::seconds(1), now), Duration{});
  // The plain difference would be a finite span, so the maximum has to be recognised as a special
  // case.
  EXPECT_EQ(time_until<Clock>(Clock::time_point::max(), now), kMaxDuration);
}

}  // namespace
}  // namespace zelkor
