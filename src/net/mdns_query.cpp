#include "net/mdns_query.hpp"

#include <string_view>

namespace zelkor::net {
namespace {

constexpr std::array<std::uint8_t, kMdnsQuerySize> build_services_query() {
  std::array<std::uint8_t, kMdnsQuerySize> query{};
  query[5] = 1;  // QDCOUNT; ID, flags and the other counts stay 0
  std::size_t at = 12;
  for (std::string_view label : {"_services", "_dns-sd", "_udp", "local"}) {
    query[at++] = static_cast<std::uint8_t>(label.size());
    for (char c : label) query[at++] = static_cast<std::uint8_t>(c);
  }
  query[at++] = 0;     // the root label ends the name
  query[at + 1] = 12;  // QTYPE PTR
  query[at + 3] = 1;   // QCLASS IN
  return query;
}

constexpr std::array<std::uint8_t, kMdnsQuerySize> kServicesQuery = build_services_query();
static_assert(kServicesQuery[kMdnsQuerySize - 1] == 1, "the name must fill exactly 30 bytes");

}  // namespace

const std::array<std::uint8_t, kMdnsQuerySize>& mdns_services_query() noexcept { return kServicesQuery; }

}  // namespace zelkor::net
