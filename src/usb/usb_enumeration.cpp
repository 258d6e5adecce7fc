/*
 * Takes one listing from a device source, drops what the filter rejects and converts the rest to
 * matches. The source is a parameter, so the same path serves the kernel's list and records
 * supplied by a caller.
 */
#include "usb/usb_enumeration.hpp"

#include <cstdint>

#include "platform/usb_sysfs.hpp"
#include "usb/usb_match.hpp"

namespace zelkor::usb {

const UsbDeviceSource& system_usb_devices() {
  // The static holds the function, not its result: the list is requested again at each call.
  static const UsbDeviceSource source = [] { return platform::list_usb_devices(); };
  return source;
}

std::expected<std::vector<DeviceMatch>, ZelkorError> usb_list_matches(const UsbDeviceFilter& filter,
                                                                      const UsbDeviceSource& source) {
  platform::SystemResult<std::vector<UsbDeviceInfo>> devices = source();
  if (!devices) {
    return std::unexpected(ZelkorError{
        ZelkorError::Usb{"failed to read USB device list", static_cast<std::uint32_t>(devices.error().value())}});
  }
  std::vector<DeviceMatch> matches;
  for (const UsbDeviceInfo& info : *devices) {
    if (usb_device_matches(filter, info)) matches.push_back(device_match_from_usb_info(info));
  }
  return matches;
}

}  // namespace zelkor::usb
