#include "tcp/arp_cache.hpp"

#include <sys/socket.h>

#include <algorithm>

namespace zelkor::tcp {

std::vector<ArpEntry> arp_entries(std::span<const platform::NeighbourRecord> records) {
  std::vector<ArpEntry> entries;
  for (const platform::NeighbourRecord& record : records) {
    if (record.family != AF_INET || record.destination_length != 4 || record.link_address_length != 6) continue;
    const auto address = net::Ipv4Address::from_bytes(
        {record.destination[0], record.destination[1], record.destination[2], record.destination[3]});
    net::MacAddress mac;
    std::copy_n(record.link_address.begin(), mac.size(), mac.begin());
    const bool broadcast_looking = address.bytes()[3] == 255;
    const bool group_mac = (mac[0] & 1) != 0;
    if (address.is_loopback() || broadcast_looking || address.is_multicast()) continue;
    if (group_mac || std::all_of(mac.begin(), mac.end(), [](std::uint8_t byte) { return byte == 0; })) continue;
    entries.push_back({address, mac});
  }
  return entries;
}

std::vector<ArpEntry> read_arp_cache() {
  const auto dump = platform::read_neighbour_table();
  if (!dump || (dump->status != platform::DumpStatus::Done && dump->status != platform::DumpStatus::Malformed)) {
    return {};
  }
  return arp_entries(dump->records);
}

}  // namespace zelkor::tcp
