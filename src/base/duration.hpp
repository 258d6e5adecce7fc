#pragma once
// A non-negative span of time as whole seconds and nanoseconds, wide enough for any u64 count
// of milliseconds, and deadlines that saturate instead of wrapping.

#include <chrono>
#include <compare>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace zelkor {

struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0..999'999'999

  static constexpr Duration from_millis(std::uint64_t millis) noexcept {
    return {millis / 1000, static_cast<std::uint32_t>((millis % 1000) * 1'000'000)};
  }
  static constexpr Duration from_seconds(std::uint64_t seconds) noexcept { return {seconds, 0}; }

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

// `now + duration`; past the clock's range the deadline is time_point::max(), which means never.
template <class Clock = std::chrono::steady_clock>
typename Clock::time_point deadline_after(typename Clock::time_point now, Duration duration) noexcept {
  using Rep = typename Clock::duration::rep;
  using TimePoint = typename Clock::time_point;
  using Ns = std::chrono::nanoseconds;
  static_assert(std::is_same_v<typename Clock::duration, Ns>);
  const Rep now_ns = now.time_since_epoch().count();
  const Rep room = std::numeric_limits<Rep>::max() - now_ns;
  constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
  // Compare in seconds first so that the multiplication cannot overflow.
  if (duration.seconds > static_cast<std::uint64_t>(room) / kNanosPerSecond) return TimePoint::max();
  const std::uint64_t total = duration.seconds * kNanosPerSecond + duration.nanos;
  if (total > static_cast<std::uint64_t>(room)) return TimePoint::max();
  return TimePoint(Ns(now_ns + static_cast<Rep>(total)));
}

}  // namespace zelkor
