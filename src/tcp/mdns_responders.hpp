#pragma once
// Hosts that answer multicast DNS: one DNS-SD service-type enumeration query to the mDNS group,
// then every usable IPv4 source heard on the mDNS port within the window.

#include <asio.hpp>

#include <vector>

#include "base/duration.hpp"
#include "net/ip_address.hpp"

namespace zelkor::tcp {

// The distinct sources (is_responder_source, at most kMaxResponders) of the datagrams that
// reach the mDNS port within `window` after the query went out; the host's own query looped
// back counts too. Never fails: a socket that cannot be set up gives an empty list at once, a
// failed send still listens for the whole window. Must run on a strand of an executor with a
// reactor and timers.
asio::awaitable<std::vector<net::Ipv4Address>> mdns_discover_hosts(Duration window);

}  // namespace zelkor::tcp
