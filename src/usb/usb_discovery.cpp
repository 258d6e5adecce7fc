/*
 * Tests one device record against a filter; the device passes only if it meets every field that is
 * set.
 */
#include "usb/usb_discovery.hpp"

namespace zelkor::usb {
namespace {

// A device without the string fails any test on it. Otherwise "Wid" accepts "Widget", and "wid"
// does not.
bool contains(const std::optional<std::string>& wanted, const std::optional<std::string>& text) noexcept {
  if (!wanted) return true;
  return text && text->find(*wanted) != std::string::npos;
}

}  // namespace

bool usb_device_matches(const UsbDeviceFilter& filter, const UsbDeviceInfo& info) noexcept {
  if (filter.vid && *filter.vid != info.vendor_id) return false;
  if (filter.pid && *filter.pid != info.product_id) return false;
  if (!contains(filter.manufacturer, info.manufacturer)) return false;
  if (!contains(filter.product_string, info.product)) return false;
  if (!contains(filter.serial_number, info.serial_number)) return false;
  return !filter.device_class || *filter.device_class == info.device_class;
}

}  // namespace zelkor::usb
