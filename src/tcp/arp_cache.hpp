#pragma once
// The IPv4 neighbours the kernel has already resolved to link addresses. The sweep probes those
// inside its subnets before anything else and tags their matches with the MAC.

#include <span>
#include <vector>

#include "net/ip_address.hpp"
#include "net/mac_address.hpp"
#include "platform/neighbour_table.hpp"

namespace zelkor::tcp {

struct ArpEntry {
  net::Ipv4Address address;
  net::MacAddress mac;

  friend bool operator==(const ArpEntry&, const ArpEntry&) = default;
};

// The records that name a unicast IPv4 neighbour with a 6-byte unicast MAC, in record order;
// an address on two links gives two entries. Loopback, broadcast-looking (last octet 255) and
// multicast addresses and all-zero MACs are left out.
std::vector<ArpEntry> arp_entries(std::span<const platform::NeighbourRecord> records);

// arp_entries of this namespace's neighbour table. Never fails: a table that cannot be read
// gives no entries, a reply that breaks off gives the entries before the break.
std::vector<ArpEntry> read_arp_cache();

}  // namespace zelkor::tcp
