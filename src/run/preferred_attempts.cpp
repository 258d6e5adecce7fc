#include "run/preferred_attempts.hpp"

#include <chrono>

namespace zelkor::run {

asio::awaitable<std::optional<std::vector<DeviceMatch>>> try_preferred(CancelFlag token, PreferredRetry retry,
                                                                       PreferredAttempt attempt, const MatchSink& sink) {
  // 64 bits: retry + 1 attempts never wraps, not even for the largest retry count.
  for (std::uint64_t made = 0; made <= retry.retry; ++made) {
    if (is_cancelled(token)) co_return std::vector<DeviceMatch>{};
    std::vector<DeviceMatch> matches = co_await attempt();
    if (!matches.empty()) {
      for (const DeviceMatch& match : matches) sink.send(match);
      co_return matches;
    }
    if (made < retry.retry) {
      asio::steady_timer delay(co_await asio::this_coro::executor);
      delay.expires_at(deadline_after(std::chrono::steady_clock::now(), retry.delay));
      co_await delay.async_wait(asio::use_awaitable);
    }
  }
  co_return std::nullopt;
}

}  // namespace zelkor::run
