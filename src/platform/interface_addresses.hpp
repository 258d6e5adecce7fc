#pragma once
// The host's interface addresses, one record per address, in the system's order.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/system_result.hpp"

namespace zelkor::platform {

// RFC 2863 operational status codes.
enum class InterfaceStatus : std::uint8_t {
  Up = 1,
  Unknown = 4,
};

template <std::size_t N>
struct InterfaceIpOf {
  std::array<std::uint8_t, N> address{};  // network order
  std::array<std::uint8_t, N> netmask{};  // all zero when the system gives none
  std::uint8_t prefix_length = 0;         // one bits of netmask, wherever they stand
  std::optional<std::array<std::uint8_t, N>> broadcast;
};
using InterfaceIpV4 = InterfaceIpOf<4>;
using InterfaceIpV6 = InterfaceIpOf<16>;
using InterfaceIp = std::variant<InterfaceIpV4, InterfaceIpV6>;

struct InterfaceAddress {
  std::string name;  // valid UTF-8: invalid bytes become U+FFFD
  std::optional<std::uint32_t> index;
  InterfaceIp ip;
  bool point_to_point = false;
  InterfaceStatus status = InterfaceStatus::Unknown;
};

// getifaddrs; link-local IPv6 (fe80::/16 by its first two bytes) gives no record.
SystemResult<std::vector<InterfaceAddress>> list_interface_addresses();

}  // namespace zelkor::platform
