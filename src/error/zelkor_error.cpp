#include "error/zelkor_error.hpp"

#include <cstdio>
#include <type_traits>

namespace zelkor {

std::string error_to_string(const ZelkorError& error) {
  return std::visit(
      [](const auto& variant) -> std::string {
        using Variant = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<Variant, ZelkorError::Serial>) {
          return "serial: " + variant.description;
        } else if constexpr (std::is_same_v<Variant, ZelkorError::Usb>) {
          if (variant.code == 0) return variant.text;
          char suffix[sizeof(" (error 0x00000000)")];
          std::snprintf(suffix, sizeof suffix, " (error 0x%08x)", static_cast<unsigned>(variant.code));
          return variant.text + suffix;
        } else {
          return "invalid subnet: " + variant.reason;
        }
      },
      error.value);
}

}  // namespace zelkor
