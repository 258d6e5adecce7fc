#pragma once
// IPv4 datagrams carrying ICMP, laid out as a raw socket delivers them, for the reply tests.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelkor::testing {

struct IcmpDatagram {
  std::uint8_t version = 4;
  std::uint8_t header_words = 5;  // IHL: the header is 4 bytes times this
  std::uint8_t protocol = 1;
  std::array<std::uint8_t, 4> source{198, 18, 5, 7};
  std::uint8_t type = 0;
  std::uint8_t code = 0;
  std::uint16_t identifier = 0x1234;
  std::uint16_t sequence = 7;
  std::optional<std::uint16_t> total_length;  // default: header and ICMP header exactly
  std::optional<std::size_t> kept;            // bytes left after a cut; default: all

  std::vector<std::uint8_t> bytes() const {
    const std::size_t header = std::size_t{header_words} * 4;
    // Room for the ICMP header even when the IHL field is too small to hold a real header.
    std::vector<std::uint8_t> out(std::max<std::size_t>(header, 20) + 8, 0xee);
    const std::uint16_t length = total_length.value_or(static_cast<std::uint16_t>(out.size()));
    out[0] = static_cast<std::uint8_t>(version << 4 | header_words);
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    out[9] = protocol;
    for (std::size_t i = 0; i < 4; ++i) out[12 + i] = source[i];
    const std::size_t icmp = out.size() - 8;
    out[icmp] = type;
    out[icmp + 1] = code;
    out[icmp + 4] = static_cast<std::uint8_t>(identifier >> 8);
    out[icmp + 5] = static_cast<std::uint8_t>(identifier);
    out[icmp + 6] = static_cast<std::uint8_t>(sequence >> 8);
    out[icmp + 7] = static_cast<std::uint8_t>(sequence);
    if (kept) out.resize(*kept);
    return out;
  }
};

}  // namespace zelkor::testing
