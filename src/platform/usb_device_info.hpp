#pragma once
// One USB device as the system describes it: the record that the enumeration and the hotplug
// watch probe from sysfs, then filter and convert.

#include <cstdint>
#include <optional>
#include <string>

namespace zelkor::platform {

struct UsbDeviceInfo {
  std::uint64_t registry_id = 0;  // usb_registry_id(busnum, devnum)
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint8_t device_class = 0;  // class code of the device descriptor
  // Valid UTF-8; absent when the device has no such string, present and empty when it has an
  // empty one.
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serial_number;

  friend bool operator==(const UsbDeviceInfo&, const UsbDeviceInfo&) = default;
};

// The identity of a device while it stays plugged in: its bus and its address on that bus, the
// BUSNUM and DEVNUM of its uevents.
constexpr std::uint64_t usb_registry_id(std::uint32_t busnum, std::uint32_t devnum) noexcept {
  return std::uint64_t{busnum} << 32 | devnum;
}

}  // namespace zelkor::platform
