#pragma once
// SSDP on the wire: the group and port, the multicast TTL the search goes out with, and the one
// request the collector sends, an M-SEARCH for all targets.

#include <cstdint>
#include <string_view>

#include "net/ip_address.hpp"

namespace zelkor::net {

inline constexpr Ipv4Address kSsdpGroup = Ipv4Address::from_bytes({239, 255, 255, 250});
inline constexpr std::uint16_t kSsdpPort = 1900;
inline constexpr int kSsdpMulticastTtl = 4;

// The request line and the HOST, MAN, MX and ST headers, each line ending in CR LF, then an
// empty line; 94 bytes, no body.
std::string_view ssdp_msearch_request() noexcept;

}  // namespace zelkor::net
