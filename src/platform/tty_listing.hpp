#pragma once
// The machine's serial ports, read from the tty class of sysfs. A pure reader over a SysfsView
// (tests feed it trees of their own) and the listing of the real /sys/class/tty.
//
// A class entry is a port when it has a `device` link (tty0..63, console and ptmx have none),
// except an 8250 placeholder (`type` 0, no UART behind it) and the active kernel console
// (`console` Y), which a probe must never write to or reconfigure. rfcomm entries are Bluetooth
// ports whether or not they are bound to an adapter.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/sysfs_view.hpp"
#include "platform/system_result.hpp"

namespace zelkor::platform {

// A port whose device hangs below a USB device, with that device's identity. Texts are valid
// UTF-8 (invalid bytes replaced); absent when the device has no such string.
struct UsbPort {
  std::uint16_t vendor_id = 0;   // 0 when unreadable
  std::uint16_t product_id = 0;  // 0 when unreadable
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;

  friend bool operator==(const UsbPort&, const UsbPort&) = default;
};
struct PciPort {
  friend bool operator==(const PciPort&, const PciPort&) = default;
};
struct BluetoothPort {
  friend bool operator==(const BluetoothPort&, const BluetoothPort&) = default;
};
struct UnknownPort {
  friend bool operator==(const UnknownPort&, const UnknownPort&) = default;
};
using SerialPortKind = std::variant<UsbPort, PciPort, BluetoothPort, UnknownPort>;

struct SerialPortEntry {
  std::string port_name;  // the device path: /dev/ + the entry's DEVNAME, else /dev/ + its name
  SerialPortKind kind;

  friend bool operator==(const SerialPortEntry&, const SerialPortEntry&) = default;
};

inline constexpr const char* kTtyClassDirectory = "/sys/class/tty";

// The ports of `class_directory`, sorted by path in byte order (directory order is arbitrary).
// The kind comes from the nearest ancestor of the resolved `device` link that is a USB device
// (Usb) or a PCI function (Pci); since kernel 6.5 the link points at a serial-base port device
// below the controller, so the link's own directory is not enough. An entry that vanishes or
// cannot be read while it is looked at is left out. Fails only when the class directory itself
// cannot be read.
SystemResult<std::vector<SerialPortEntry>> read_tty_ports(const SysfsView& sysfs,
                                                          const std::string& class_directory = kTtyClassDirectory);

// read_tty_ports over the machine's /sys/class/tty. Opens no device.
SystemResult<std::vector<SerialPortEntry>> list_serial_ports();

}  // namespace zelkor::platform
