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
  const Duration edge{static_cast<std::uint64_t>(whole.count()), 999'999'999};
  EXPECT_EQ(deadline_after<Clock>(now, edge), Clock::time_point::max());
}

}  // namespace
}  // namespace zelkor
