#pragma once
// ICMP echo on the wire: the request we send and the reply as a raw IPv4 socket delivers it,
// IPv4 header first. Pure, and kept free of anything a fuzzer build cannot compile.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "net/ip_address.hpp"

namespace zelkor::net {

inline constexpr std::size_t kEchoHeaderBytes = 8;
// The longest IPv4 header (IHL 15) and an ICMP echo header: all a reply parse reads.
inline constexpr std::size_t kEchoReplyPrefixBytes = 60 + kEchoHeaderBytes;

struct EchoReply {
  Ipv4Address source;
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;

  friend bool operator==(const EchoReply&, const EchoReply&) = default;
};

// The RFC 1071 checksum of `bytes`, an odd last byte padded with zero.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes) noexcept;

// Type 8, code 0, no payload, the fields big-endian.
std::array<std::uint8_t, kEchoHeaderBytes> echo_request(std::uint16_t identifier, std::uint16_t sequence) noexcept;

// An IPv4 datagram carrying an ICMP echo reply, possibly cut short after its ICMP header:
// version 4, an IHL of at least 5 whose header and an 8-byte ICMP header fit both in `datagram`
// and in the total length it claims, protocol ICMP, type 0. Anything else is absent. The code
// and the checksum are not read.
std::optional<EchoReply> parse_icmp_echo_reply(std::span<const std::uint8_t> datagram) noexcept;

}  // namespace zelkor::net
