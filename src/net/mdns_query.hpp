#pragma once
// Hosts that answer multicast DNS: one DNS-SD service-type enumeration query to the mDNS group,
// then every usable IPv4 source heard on the mDNS port within the window.

#include <asio.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/ip_address.hpp"
#include "base/duration.hpp"

namespace zelkor::net {

inline constexpr Ipv4Address kMdnsGroup = Ipv4Address::from_bytes({224, 0, 0, 251});
inline constexpr std::uint16_t kMdnsPort = 5353;
inline constexpr std::size_t kMdnsQuerySize = 46;

// ID 0, no flags, one question: "_services._dns-sd._udp.local", type PTR, class IN with the
// unicast-response bit clear.
const std::array<std::uint8_t, kMdnsQuerySize>& mdns_services_query() noexcept;

// The distinct sources (platform::is_responder_source, at most platform::kMaxResponders) of the
// datagrams that reach the mDNS port within `window` after the query went out; the host's own
// query looped back counts too. Never fails: a socket that cannot be set up gives an empty list
// at once, a failed send still listens for the whole window. Must run on a strand of an executor
// with a reactor and timers.
asio::awaitable<std::vector<Ipv4Address>> mdns_discover_hosts(Duration window);

}  // namespace zelkor::net
