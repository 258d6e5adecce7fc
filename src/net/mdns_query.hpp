#pragma once
// Multicast DNS on the wire: the group and port, and the one query the collector sends, a
// DNS-SD service-type enumeration.

#include <array>
#include <cstddef>
#include <cstdint>

#include "net/ip_address.hpp"

namespace zelkor::net {

inline constexpr Ipv4Address kMdnsGroup = Ipv4Address::from_bytes({224, 0, 0, 251});
inline constexpr std::uint16_t kMdnsPort = 5353;
inline constexpr std::size_t kMdnsQuerySize = 46;

// ID 0, no flags, one question: "_services._dns-sd._udp.local", type PTR, class IN with the
// unicast-response bit clear.
const std::array<std::uint8_t, kMdnsQuerySize>& mdns_services_query() noexcept;

}  // namespace zelkor::net
