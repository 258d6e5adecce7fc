#include "net/arp_cache.hpp"

#include <sys/socket.h>

#include <algorithm>

namespace zelkor::net {

std::vector<ArpEntry> arp_entries(std::span<const platform::NeighbourRecord> records) {
  std::vector<ArpEntry> entries;
  for (const platform::NeighbourRecord& record : records) {
    if (record.family != AF_INET || record.destination_length != 4 || record.link_address_length != 6) continue;
    const auto address = Ipv4Address::from_bytes(
        {record.destination[0], record.destination[1], record.destination[2], record.destination[3]});
    tcp::MacAddress mac;
    std::copy_n(record.link_address.begin(), mac.size(), mac.begin());
    const auto octets = address.bytes();
    const bool multicast = octets[0] >= 224 && octets[0] <= 239;
    const bool group_mac = (mac[0] & 1) != 0;
    if (octets[0] == 127 || octets[3] == 255 || multicast) continue;
    if (group_mac || std::all_of(mac.begin(), mac.end(), [](std::uint8_t byte) { return byte == 0; })) continue;
    entries.push_back({address, mac});
  }
  return entries;
}

std::vector<ArpEntry> read_arp_cache() {
  const platform::NeighbourDump dump = platform::read_neighbour_table();
  if (dump.status != platform::DumpStatus::done && dump.status != platform::DumpStatus::malformed) return {};
  return arp_entries(dump.records);
}

}  // namespace zelkor::net
