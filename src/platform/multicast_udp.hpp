#pragma once
// IPv4 UDP sockets for the multicast discovery collectors: made, bound and registered with a
// reactor, with the few options the collectors set. What goes over them is the caller's.

#include <asio.hpp>

#include <cstdint>

#include "net/ip_address.hpp"
#include "platform/system_result.hpp"

namespace zelkor::platform {

struct UdpSocketSetup {
  int protocol = 0;        // 0 (the default for datagrams, UDP) or IPPROTO_UDP
  bool reuse = false;      // SO_REUSEADDR and SO_REUSEPORT before the bind
  std::uint16_t port = 0;  // bound on 0.0.0.0; 0 lets the system choose
};

// A close-on-exec, non-blocking IPv4 datagram socket, bound as `setup` says and registered with
// the reactor of `executor`. The error of the first step that fails; the descriptor is closed then.
SystemResult<asio::ip::udp::socket> open_udp_socket(const asio::any_io_executor& executor, const UdpSocketSetup& setup);

// setsockopt with a 32-bit integer value.
SystemResult<void> set_int_option(asio::ip::udp::socket& socket, int level, int name, int value) noexcept;

// IP_ADD_MEMBERSHIP of `group` on the interface the system picks (0.0.0.0).
SystemResult<void> join_group(asio::ip::udp::socket& socket, net::Ipv4Address group) noexcept;

}  // namespace zelkor::platform
