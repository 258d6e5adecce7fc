#pragma once
// One line per listed port, for failure messages and for comparing with listings a Python
// test expects: "<path> usb 0403:6001 <serial>|<manufacturer>|<product>" (absent texts as
// "-"), "<path> pci", "<path> bluetooth" or "<path> unknown".

#include <cstdio>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/tty_listing.hpp"

namespace zelkor::testing {

inline std::string describe_port(const platform::SerialPortEntry& entry) {
  return entry.port_name + " " +
         std::visit(
             [](const auto& kind) -> std::string {
               using Kind = std::decay_t<decltype(kind)>;
               if constexpr (std::is_same_v<Kind, platform::UsbPort>) {
                 char ids[16];
                 std::snprintf(ids, sizeof ids, "%04x:%04x", kind.vendor_id, kind.product_id);
                 return "usb " + std::string(ids) + " " + kind.serial_number.value_or("-") + "|" +
                        kind.manufacturer.value_or("-") + "|" + kind.product.value_or("-");
               } else if constexpr (std::is_same_v<Kind, platform::PciPort>) {
                 return "pci";
               } else if constexpr (std::is_same_v<Kind, platform::BluetoothPort>) {
                 return "bluetooth";
               } else {
                 return "unknown";
               }
             },
             entry.kind);
}

}  // namespace zelkor::testing

namespace zelkor::platform {
inline void PrintTo(const SerialPortEntry& entry, std::ostream* os) { *os << testing::describe_port(entry); }
}  // namespace zelkor::platform
