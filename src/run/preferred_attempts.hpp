#pragma once
// A run's preferred target, tried before anything else a fixed number of times with a pause
// between the attempts: the TCP run's preferred host, the serial run's preferred port.

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/duration.hpp"
#include "run/match_sink.hpp"
#include "types/cancel_flag.hpp"
#include "types/device_match.hpp"

namespace zelkor::run {

struct PreferredRetry {
  std::uint32_t retry = 0;  // attempts after the first
  Duration delay;           // between two attempts
};

// One attempt on the preferred target: what it found, empty for nothing.
using PreferredAttempt = std::function<asio::awaitable<std::vector<DeviceMatch>>()>;

// Up to retry + 1 attempts, the token read before each: a cancelled run ends with an empty
// list. The first attempt that finds something ends with its matches, each sent to `sink`
// first. Between two fruitless attempts the delay, during which the token is not read; after
// the last none, and nullopt: the run goes on without its preferred target.
asio::awaitable<std::optional<std::vector<DeviceMatch>>> try_preferred(CancelFlag token, PreferredRetry retry,
                                                                       PreferredAttempt attempt, const MatchSink& sink);

}  // namespace zelkor::run
