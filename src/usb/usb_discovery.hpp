#pragma once
// A UsbDiscovery instance's settings: the device filter and the optional cancel flag, and the
// predicate every enumeration and watch applies to the devices it sees.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/usb_device_info.hpp"
#include "types/cancel_flag.hpp"

namespace zelkor::usb {

// One USB device as the system describes it.
using UsbDeviceInfo = platform::UsbDeviceInfo;

// An absent field accepts every device; a present one, even 0 or "", is a test.
struct UsbDeviceFilter {
  std::optional<std::uint16_t> vid;
  std::optional<std::uint16_t> pid;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product_string;
  std::optional<std::string> serial_number;
  std::optional<std::uint8_t> device_class;
};

struct UsbDiscovery {
  UsbDeviceFilter filter;
  CancelFlag cancellation_token;
};

// Case-sensitive byte substring tests on the strings; the class of the device descriptor only.
bool usb_device_matches(const UsbDeviceFilter& filter, const UsbDeviceInfo& info) noexcept;

}  // namespace zelkor::usb
