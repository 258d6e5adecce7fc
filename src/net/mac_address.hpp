#pragma once
// A 48-bit link-layer address, wire order, and its text form.

#include <array>
#include <cstdint>
#include <string>

namespace zelkor::net {

using MacAddress = std::array<std::uint8_t, 6>;

// "00:1a:2b:0c:4d:5e".
std::string format_mac(const MacAddress& mac);

}  // namespace zelkor::net
