#pragma once
// One USB enumeration: the devices present, through the filter, as matches in listing order.

#include <expected>
#include <functional>
#include <vector>

#include "error/zelkor_error.hpp"
#include "platform/system_result.hpp"
#include "types/device_match.hpp"
#include "usb/usb_discovery.hpp"

namespace zelkor::usb {

// Where the devices come from: every device present, in enumeration order, or why the list
// could not be read. Tests feed records of their own.
using UsbDeviceSource = std::function<platform::SystemResult<std::vector<UsbDeviceInfo>>()>;

// The kernel's list: /sys/bus/usb/devices.
const UsbDeviceSource& system_usb_devices();

// A list that cannot be read is ZelkorError::Usb "failed to read USB device list" with its
// errno as the code; a device that cannot be probed is not in the list and fails nothing.
std::expected<std::vector<DeviceMatch>, ZelkorError> usb_list_matches(const UsbDeviceFilter& filter,
                                                                      const UsbDeviceSource& source);

}  // namespace zelkor::usb
