#pragma once
// Hosts that answer SSDP: one M-SEARCH for all targets to the SSDP group, then every usable IPv4
// source of the unicast replies within the window.

#include <asio.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "net/ip_address.hpp"
#include "base/duration.hpp"

namespace zelkor::net {

inline constexpr Ipv4Address kSsdpGroup = Ipv4Address::from_bytes({239, 255, 255, 250});
inline constexpr std::uint16_t kSsdpPort = 1900;
inline constexpr int kSsdpMulticastTtl = 4;

// The request line and the HOST, MAN, MX and ST headers, each line ending in CR LF, then an
// empty line; 94 bytes, no body.
std::string_view ssdp_msearch_request() noexcept;

// The distinct sources (platform::is_responder_source, at most platform::kMaxResponders) of the
// datagrams that reach the request's socket within `window` after it went out. Never fails: a
// socket that cannot be set up or a request that cannot be sent gives an empty list at once.
// Must run on a strand of an executor with a reactor and timers.
asio::awaitable<std::vector<Ipv4Address>> ssdp_discover_hosts(Duration window);

}  // namespace zelkor::net
