#include "platform/interface_addresses.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <cstring>
#include <memory>

#include "base/utf8.hpp"

namespace zelkor::platform {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> bytes_of(const sockaddr* address) {
  std::array<std::uint8_t, N> bytes{};
  if constexpr (N == 4) {
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, N);
  } else {
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, N);
  }
  return bytes;
}

template <std::size_t N>
InterfaceIpOf<N> ip_of(const ifaddrs& entry, int family) {
  InterfaceIpOf<N> ip;
  ip.address = bytes_of<N>(entry.ifa_addr);
  if (entry.ifa_netmask != nullptr && entry.ifa_netmask->sa_family == family) ip.netmask = bytes_of<N>(entry.ifa_netmask);
  for (std::uint8_t byte : ip.netmask) ip.prefix_length = static_cast<std::uint8_t>(ip.prefix_length + std::popcount(byte));
  if ((entry.ifa_flags & IFF_BROADCAST) != 0 && entry.ifa_broadaddr != nullptr && entry.ifa_broadaddr->sa_family == family) {
    ip.broadcast = bytes_of<N>(entry.ifa_broadaddr);
  }
  return ip;
}

}  // namespace

SystemResult<std::vector<InterfaceAddress>> list_interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return fail_last();
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, ::freeifaddrs);
  std::vector<InterfaceAddress> records;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    InterfaceAddress record;
    if (family == AF_INET) {
      record.ip = ip_of<4>(*entry, AF_INET);
    } else if (family == AF_INET6) {
      InterfaceIpV6 ip = ip_of<16>(*entry, AF_INET6);
      if (ip.address[0] == 0xfe && ip.address[1] == 0x80) continue;
      record.ip = ip;
    } else {
      continue;
    }
    record.name = to_valid_utf8(entry->ifa_name != nullptr ? entry->ifa_name : "");
    if (const unsigned index = ::if_nametoindex(entry->ifa_name); index != 0) record.index = index;
    record.point_to_point = (entry->ifa_flags & IFF_POINTOPOINT) != 0;
    record.status = (entry->ifa_flags & IFF_RUNNING) != 0 ? InterfaceStatus::Up : InterfaceStatus::Unknown;
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace zelkor::platform
