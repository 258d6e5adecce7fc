#pragma once
// Hosts that answer SSDP: one M-SEARCH for all targets to the SSDP group, then every usable IPv4
// source of the unicast replies within the window.

#include <asio.hpp>

#include <vector>

#include "base/duration.hpp"
#include "net/ip_address.hpp"

namespace zelkor::tcp {

// The distinct sources (is_responder_source, at most kMaxResponders) of the datagrams that
// reach the request's socket within `window` after it went out. Never fails: a socket that
// cannot be set up or a request that cannot be sent gives an empty list at once. Must run on a
// strand of an executor with a reactor and timers.
asio::awaitable<std::vector<net::Ipv4Address>> ssdp_discover_hosts(Duration window);

}  // namespace zelkor::tcp
