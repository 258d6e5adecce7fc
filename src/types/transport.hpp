#pragma once

#include <cstdint>
#include <string_view>

namespace zelkor {

enum class Transport : std::uint8_t {
  Serial = 0,
  Usb = 1,
  Tcp = 2,
};

// "Serial", "Usb" or "Tcp".
std::string_view transport_variant_name(Transport transport) noexcept;

}  // namespace zelkor
