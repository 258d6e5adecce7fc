#pragma once
// The hosts that answered a multicast query: the usable sources of the datagrams that reach a
// socket within a window. Datagrams are untrusted and never parsed: only their sources count.

#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "net/ip_address.hpp"

namespace zelkor::tcp {

// Every source becomes a probe target, and sources are trivially spoofed: a flood of answers
// must not grow the run without bound.
inline constexpr std::size_t kMaxResponders = 1024;

// False for sources that cannot be a host to probe: "this network" (0.0.0.0/8), loopback,
// link-local, multicast and 240.0.0.0/4 with the limited broadcast address.
bool is_responder_source(net::Ipv4Address source) noexcept;

// Receives one datagram at a time into `buffer` until `deadline` (time_point::max() waits until
// the caller is cancelled), the first receive error or kMaxResponders sources, and returns the
// distinct sources that pass is_responder_source in the order they first arrived. Must run on
// a strand, the socket's executor.
asio::awaitable<std::vector<net::Ipv4Address>> collect_responders(asio::ip::udp::socket& socket,
                                                                  std::span<std::uint8_t> buffer,
                                                                  std::chrono::steady_clock::time_point deadline);

}  // namespace zelkor::tcp
