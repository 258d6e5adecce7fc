#pragma once
// The probe of one socket address: connect under one deadline and, with a probe command,
// write it and read the reply to the end of the stream under a second one.

#include <asio.hpp>

#include <optional>
#include <span>
#include <string>

#include "net/sweep_target.hpp"
#include "base/duration.hpp"
#include "tcp/probe_sockets.hpp"
#include "tcp/tcp_discovery.hpp"
#include "types/device_match.hpp"

namespace zelkor::rt {
class BlockingPool;
}

namespace zelkor::tcp {

// A reply stops growing here; reading then ends as at the end of the stream.
inline constexpr std::size_t kMaxResponseBytes = 1 << 20;

struct EndpointProbe {
  Duration connect_timeout;
  Duration io_timeout;
  std::optional<Duration> tcp_linger;
  std::optional<SharedBytes> probe_command;  // absent: a completed connection is a match
  std::optional<SharedBytes> response_filter;
  // Sockets with a non-zero linger are closed here: their close() blocks.
  rt::BlockingPool* blocking_pool = nullptr;
  // The run's sockets, shared by every copy of these settings: a probe that finds no
  // descriptor left waits for one of them to close.
  std::shared_ptr<ProbeSockets> sockets = std::make_shared<ProbeSockets>();
};

// The probe of every target of one run: its timeouts, linger and command, the response filter
// that all its probes share, the pool that closes its lingering sockets, and sockets of its own.
EndpointProbe make_endpoint_probe(const TcpScanOptions& options, std::optional<SharedBytes> response_filter,
                                  rt::BlockingPool* blocking_pool);

// Never fails: every failure is no match. Out of descriptors, it waits for another socket of
// the run to close and tries again; only when the run holds none is that no match. Must run on
// a strand of an executor with a reactor and timers; dropping the coroutine closes the socket
// at once (or ends its wait for a descriptor).
asio::awaitable<std::optional<DeviceMatch>> probe_tcp_endpoint(EndpointProbe probe, net::SweepTarget target,
                                                               std::optional<std::string> host_text);

// The one way TCP matches are made: an empty reply gives an absent response.
DeviceMatch make_tcp_match(const net::SweepTarget& target, std::span<const std::uint8_t> reply,
                           const std::optional<std::string>& host_text);

}  // namespace zelkor::tcp
