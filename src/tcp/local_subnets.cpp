#include "tcp/local_subnets.hpp"

#include <bit>
#include <unordered_set>

#include "net/ip_address.hpp"
#include "net/ip_network.hpp"

namespace zelkor::tcp {
namespace {

// The number of leading one bits, or nothing when a one follows a zero.
std::optional<unsigned> contiguous_prefix(std::uint32_t mask) {
  const unsigned ones = static_cast<unsigned>(std::countl_one(mask));
  if (ones < 32 && (mask << ones) != 0) return std::nullopt;
  return ones;
}

}  // namespace

std::vector<std::string> local_subnets_of(std::span<const platform::InterfaceAddress> records, std::uint8_t max_prefix) {
  std::vector<std::string> subnets;
  std::unordered_set<std::string> seen;
  for (const platform::InterfaceAddress& record : records) {
    const auto* ip = std::get_if<platform::InterfaceIpV4>(&record.ip);
    if (ip == nullptr) continue;
    const net::Ipv4Address address = net::Ipv4Address::from_bytes(ip->address);
    if (address.is_loopback()) continue;
    const std::optional<unsigned> interface_prefix = contiguous_prefix(net::Ipv4Address::from_bytes(ip->netmask).value);
    if (!interface_prefix) continue;
    if (address.is_link_local()) continue;
    const auto prefix = static_cast<std::uint8_t>(std::max<unsigned>(*interface_prefix, max_prefix));
    std::string text = net::to_string(net::Ipv4Network(address, prefix).network()) + "/" + std::to_string(prefix);
    if (seen.insert(text).second) subnets.push_back(std::move(text));
  }
  return subnets;
}

std::expected<std::vector<std::string>, ZelkorError> list_local_subnets(std::uint8_t max_prefix) {
  if (max_prefix < 16 || max_prefix > 32) {
    return std::unexpected(ZelkorError{ZelkorError::InvalidSubnet{
        "subnet prefix /" + std::to_string(max_prefix) + " out of range; must be /16..=/32 (max 65k hosts)"}});
  }
  auto records = platform::list_interface_addresses();
  if (!records) return std::vector<std::string>{};
  return local_subnets_of(*records, max_prefix);
}

}  // namespace zelkor::tcp
