#pragma once
// Networks (an address and a prefix length), their host ranges, and the subnet text syntax that
// `subnets` accepts.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/zelkor_error.hpp"
#include "net/ip_address.hpp"

namespace zelkor::net {

// The address keeps the host bits it was given; only its first `prefix` bits name the network.
class Ipv4Network {
 public:
  // Throws Panic when `prefix` is above 32.
  Ipv4Network(Ipv4Address address, std::uint8_t prefix);

  Ipv4Address address() const noexcept { return address_; }
  std::uint8_t prefix() const noexcept { return prefix_; }
  Ipv4Address netmask() const noexcept;
  Ipv4Address network() const noexcept { return {address_.value & netmask().value}; }
  Ipv4Address broadcast() const noexcept { return {address_.value | ~netmask().value}; }
  // Between the network and the broadcast address, both included.
  bool contains(Ipv4Address host) const noexcept { return network() <= host && host <= broadcast(); }

  friend bool operator==(const Ipv4Network&, const Ipv4Network&) = default;

 private:
  Ipv4Address address_;
  std::uint8_t prefix_;
};

class Ipv6Network {
 public:
  // Throws Panic when `prefix` is above 128.
  Ipv6Network(const Ipv6Address& address, std::uint8_t prefix);

  const Ipv6Address& address() const noexcept { return address_; }
  std::uint8_t prefix() const noexcept { return prefix_; }
  Ipv6Address network() const noexcept { return address_.clear_host_bits(prefix_); }
  Ipv6Address last() const noexcept { return address_.set_host_bits(prefix_); }

  friend bool operator==(const Ipv6Network&, const Ipv6Network&) = default;

 private:
  Ipv6Address address_;
  std::uint8_t prefix_;
};

using IpNetwork = std::variant<Ipv4Network, Ipv6Network>;

// Inclusive at both ends; empty when `first` is above `last`.
template <class Address>
struct AddressRange {
  Address first;
  Address last;

  bool empty() const noexcept { return last < first; }
};

using Ipv4Range = AddressRange<Ipv4Address>;
using Ipv6Range = AddressRange<Ipv6Address>;

// IPv4 leaves out the network and broadcast addresses up to /30 and keeps both of a /31 and the
// one of a /32; IPv6 leaves out nothing.
Ipv4Range host_range(const Ipv4Network& network) noexcept;
Ipv6Range host_range(const Ipv6Network& network) noexcept;

// The number of addresses in the host range; IPv6 counts saturate at UINT64_MAX (a /64 already
// has one more host than that).
std::uint64_t host_count(const Ipv4Network& network) noexcept;
std::uint64_t host_count(const Ipv6Network& network) noexcept;
std::uint64_t host_count(const IpNetwork& network) noexcept;

// Walks a range upwards one address at a time. It stops at `last` without stepping past it, so a
// range that ends at the top of the address space ends too.
template <class Address>
class AddressWalk {
 public:
  explicit AddressWalk(AddressRange<Address> range) noexcept
      : next_(range.first), last_(range.last), done_(range.empty()) {}

  std::optional<Address> next() noexcept {
    if (done_) return std::nullopt;
    const Address current = next_;
    if (current == last_)
      done_ = true;
    else
      next_ = current.next();
    return current;
  }

 private:
  Address next_;
  Address last_;
  bool done_;
};

// One subnet text as a whole: dotted IPv4 (numbers of up to three digits, leading zeros decimal)
// with a prefix of one or two digits up to 32, else IPv6 with a prefix of one to three digits up
// to 128. Nothing around it, no zone, no bare address. Every failure gives the same error.
std::expected<IpNetwork, ZelkorError> parse_subnet(std::string_view text);
// In order; the first text that fails ends the parse with its error.
std::expected<std::vector<IpNetwork>, ZelkorError> parse_subnets(std::span<const std::string> texts);

}  // namespace zelkor::net
