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

inline constexpr Duration kMaxDuration{std::numeric_limits<std::uint64_t>::max(), 999'999'999};

// `duration × count` and `a + b`, both ending at kMaxDuration instead of wrapping.
constexpr Duration saturating_mul(Duration duration, std::uint64_t count) noexcept {
  __extension__ using Wide = unsigned __int128;
  constexpr Wide kNanosPerSecond = 1'000'000'000;
  const Wide base = Wide{duration.seconds} * kNanosPerSecond + duration.nanos;  // below 2^94
  if (count != 0 && base > ~Wide{0} / count) return kMaxDuration;
  const Wide total = base * count;
  if (total / kNanosPerSecond > std::numeric_limits<std::uint64_t>::max()) return kMaxDuration;
  return {static_cast<std::uint64_t>(total / kNanosPerSecond), static_cast<std::uint32_t>(total % kNanosPerSecond)};
}

constexpr Duration saturating_add(Duration a, Duration b) noexcept {
  std::uint32_t nanos = a.nanos + b.nanos;
  std::uint64_t carry = 0;
  if (nanos >= 1'000'000'000) {
    nanos -= 1'000'000'000;
    carry = 1;
  }
  if (a.seconds > std::numeric_limits<std::uint64_t>::max() - b.seconds ||
      a.seconds + b.seconds > std::numeric_limits<std::uint64_t>::max() - carry) {
    return kMaxDuration;
  }
  return {a.seconds + b.seconds + carry, nanos};
}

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

// The time left from `now` until `deadline`: zero once it has passed, kMaxDuration for
// time_point::max(), which never comes.
template <class Clock = std::chrono::steady_clock>
Duration time_until(typename Clock::time_point deadline, typename Clock::time_point now) noexcept {
  if (deadline == Clock::time_point::max()) return kMaxDuration;
  if (deadline <= now) return {};
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
  return {static_cast<std::uint64_t>(left / 1'000'000'000), static_cast<std::uint32_t>(left % 1'000'000'000)};
}

}  // namespace zelkor
