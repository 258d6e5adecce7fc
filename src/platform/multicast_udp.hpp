#pragma once
// IPv4 UDP sockets for the multicast discovery collectors, and the receive loop that gathers the
// hosts that answered. Datagrams are untrusted and never parsed: only their sources count.

#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "net/ip_address.hpp"

namespace zelkor::platform {

// Every source becomes a probe target, and sources are trivially spoofed: a flood of answers
// must not grow the run without bound.
inline constexpr std::size_t kMaxResponders = 1024;

struct UdpSocketSetup {
  int protocol = 0;        // 0 (the default for datagrams, UDP) or IPPROTO_UDP
  bool reuse = false;      // SO_REUSEADDR and SO_REUSEPORT before the bind
  std::uint16_t port = 0;  // bound on 0.0.0.0; 0 lets the system choose
};

// A close-on-exec, non-blocking IPv4 datagram socket, bound as `setup` says and registered with
// the reactor of `executor`. Nothing when any step fails; the descriptor is closed then.
std::optional<asio::ip::udp::socket> open_udp_socket(const asio::any_io_executor& executor,
                                                     const UdpSocketSetup& setup);

// setsockopt with a 32-bit integer value.
bool set_int_option(asio::ip::udp::socket& socket, int level, int name, int value) noexcept;

// IP_ADD_MEMBERSHIP of `group` on the interface the system picks (0.0.0.0).
bool join_group(asio::ip::udp::socket& socket, net::Ipv4Address group) noexcept;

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

}  // namespace zelkor::platform
