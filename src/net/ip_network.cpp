#include "net/ip_network.hpp"

#include <limits>
#include <utility>

#include "base/unsigned_number.hpp"
#include "error/panic.hpp"

namespace zelkor::net {
namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

ZelkorError invalid_syntax() { return ZelkorError{ZelkorError::InvalidSubnet{"invalid IP address syntax"}}; }

// One to `max_digits` decimal digits, leading zeros allowed, with a value of at most `max_value`.
std::optional<std::uint8_t> parse_prefix(std::string_view text, std::size_t max_digits, unsigned max_value) {
  const auto value = parse_decimal(text, max_digits, max_value);
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

std::optional<IpNetwork> parse_ipv4_network(std::string_view address_text, std::string_view prefix_text) {
  const auto address = parse_ipv4_address(address_text);
  const auto prefix = parse_prefix(prefix_text, 2, 32);
  if (!address || !prefix) return std::nullopt;
  return Ipv4Network(*address, *prefix);
}

std::optional<IpNetwork> parse_ipv6_network(std::string_view address_text, std::string_view prefix_text) {
  const auto address = parse_ipv6_address(address_text);
  const auto prefix = parse_prefix(prefix_text, 3, 128);
  if (!address || !prefix) return std::nullopt;
  return Ipv6Network(*address, *prefix);
}

}  // namespace

Ipv4Network::Ipv4Network(Ipv4Address address, std::uint8_t prefix) : address_(address), prefix_(prefix) {
  if (prefix > 32) throw Panic("IPv4 prefix length above 32");
}

Ipv4Address Ipv4Network::netmask() const noexcept {
  // Shifting a 32-bit value by 32 is undefined, so /0 is its own case.
  return {prefix_ == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix_)};
}

Ipv6Network::Ipv6Network(const Ipv6Address& address, std::uint8_t prefix) : address_(address), prefix_(prefix) {
  if (prefix > 128) throw Panic("IPv6 prefix length above 128");
}

Ipv4Range host_range(const Ipv4Network& network) noexcept {
  if (network.prefix() >= 31) return {network.network(), network.broadcast()};
  return {network.network().next(), Ipv4Address{network.broadcast().value - 1}};
}

Ipv6Range host_range(const Ipv6Network& network) noexcept { return {network.network(), network.last()}; }

std::uint64_t host_count(const Ipv4Network& network) noexcept {
  if (network.prefix() >= 31) return std::uint64_t{1} << (32 - network.prefix());
  return (std::uint64_t{1} << (32 - network.prefix())) - 2;
}

std::uint64_t host_count(const Ipv6Network& network) noexcept {
  const unsigned host_bits = 128u - network.prefix();
  return host_bits >= 64 ? kSaturated : std::uint64_t{1} << host_bits;
}

std::uint64_t host_count(const IpNetwork& network) noexcept {
  return std::visit([](const auto& n) { return host_count(n); }, network);
}

std::expected<IpNetwork, ZelkorError> parse_subnet(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::unexpected(invalid_syntax());
  const std::string_view address_text = text.substr(0, slash);
  const std::string_view prefix_text = text.substr(slash + 1);
  if (auto network = parse_ipv4_network(address_text, prefix_text)) return *network;
  if (auto network = parse_ipv6_network(address_text, prefix_text)) return *network;
  return std::unexpected(invalid_syntax());
}

std::expected<std::vector<IpNetwork>, ZelkorError> parse_subnets(std::span<const std::string> texts) {
  std::vector<IpNetwork> networks;
  networks.reserve(texts.size());
  for (const std::string& text : texts) {
    auto network = parse_subnet(text);
    if (!network) return std::unexpected(std::move(network.error()));
    networks.push_back(std::move(*network));
  }
  return networks;
}

}  // namespace zelkor::net
