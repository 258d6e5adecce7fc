#pragma once
// The DeviceMatch of a USB device: one conversion for every entry point, so a device gets the
// same record from the enumeration and from the watch.

#include <string>

#include "types/device_match.hpp"
#include "usb/usb_discovery.hpp"

namespace zelkor::usb {

// "0x%04x:0x%04x", then ":" and the serial number when the device has one, even an empty one.
std::string usb_address_format(const UsbDeviceInfo& info);

// Transport Usb, no response; info "vendor_id", "product_id" ("0x%04x"), "device_class"
// (decimal) and whichever of "manufacturer", "product", "serial_number" the device has.
DeviceMatch device_match_from_usb_info(const UsbDeviceInfo& info);

}  // namespace zelkor::usb
