#pragma once
// IPv4 and IPv6 addresses as plain values, with our own text forms: the system's formatter prints
// IPv4-compatible IPv6 addresses dotted and its IPv4 parser refuses leading zeros, and we need
// neither behaviour.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zelkor::net {

// The address as a number in host byte order: 192.0.2.7 is 0xc0000207, so arithmetic and
// comparison are the numeric ones.
struct Ipv4Address {
  std::uint32_t value = 0;

  static constexpr Ipv4Address from_bytes(std::array<std::uint8_t, 4> bytes) noexcept {
    return {static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
            static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3]};
  }
  // Network order, first octet first.
  constexpr std::array<std::uint8_t, 4> bytes() const noexcept {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  }
  // The following address; 255.255.255.255 wraps to 0.0.0.0.
  constexpr Ipv4Address next() const noexcept { return {value + 1}; }

  // The special-purpose blocks that no host to probe lives in (RFC 6890).
  constexpr bool is_this_network() const noexcept { return value >> 24 == 0; }                 // 0.0.0.0/8
  constexpr bool is_loopback() const noexcept { return value >> 24 == 127; }                   // 127.0.0.0/8
  constexpr bool is_link_local() const noexcept { return value >> 16 == (169u << 8 | 254u); }  // 169.254.0.0/16
  constexpr bool is_multicast() const noexcept { return value >> 28 == 0xe; }                  // 224.0.0.0/4
  // 240.0.0.0/4, the limited broadcast address 255.255.255.255 included.
  constexpr bool is_reserved() const noexcept { return value >> 28 == 0xf; }

  friend constexpr auto operator<=>(const Ipv4Address&, const Ipv4Address&) = default;
};

// Network order. Comparing the bytes in order compares the 128-bit numbers.
struct Ipv6Address {
  std::array<std::uint8_t, 16> bytes{};

  // The following address; ffff:...:ffff wraps to ::.
  constexpr Ipv6Address next() const noexcept {
    Ipv6Address result = *this;
    for (auto byte = result.bytes.rbegin(); byte != result.bytes.rend(); ++byte) {
      if (++*byte != 0) break;
    }
    return result;
  }
  // The address with every bit after the first `prefix` cleared, or set; `prefix` is at most 128.
  Ipv6Address clear_host_bits(unsigned prefix) const noexcept;
  Ipv6Address set_host_bits(unsigned prefix) const noexcept;

  friend constexpr auto operator<=>(const Ipv6Address&, const Ipv6Address&) = default;
};

using IpAddress = std::variant<Ipv4Address, Ipv6Address>;

// Dotted decimal without leading zeros.
std::string to_string(Ipv4Address address);
// RFC 5952: lower-case groups without leading zeros, the first longest run of two or more zero
// groups as "::", and the dotted tail only for IPv4-mapped addresses (::ffff:192.0.2.7).
std::string to_string(const Ipv6Address& address);
std::string to_string(const IpAddress& address);

// Four decimal numbers of one to three digits, each at most 255, joined by "."; leading zeros
// are accepted and stay decimal (010 is 10). Nothing else may surround it.
std::optional<Ipv4Address> parse_ipv4_address(std::string_view text);
// The RFC 4291 text form: one to four hex digits per group, "::" at most once, and optionally a
// dotted IPv4 ending in the last 32 bits, whose numbers take no leading zeros. No zone suffix.
std::optional<Ipv6Address> parse_ipv6_address(std::string_view text);

}  // namespace zelkor::net
