// fuzz-sources: src/platform/usb_device_attributes.cpp src/base/utf8.cpp src/base/unsigned_number.cpp
// The sysfs USB attribute parser on arbitrary texts: no undefined behaviour, and a record only
// with valid UTF-8 strings and the values the texts give.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "platform/usb_device_attributes.hpp"

namespace {

using zelkor::platform::UsbDeviceAttributes;

// The input's NUL-separated fields fill the attributes in order; a field of one 0xff byte, and
// every field past the input's end, leaves its attribute absent.
UsbDeviceAttributes attributes_of(std::string_view input) {
  std::optional<std::string> UsbDeviceAttributes::*const fields[] = {
      &UsbDeviceAttributes::uevent,
      &UsbDeviceAttributes::busnum,
      &UsbDeviceAttributes::devnum,
      &UsbDeviceAttributes::devpath,
      &UsbDeviceAttributes::id_vendor,
      &UsbDeviceAttributes::id_product,
      &UsbDeviceAttributes::bcd_device,
      &UsbDeviceAttributes::version,
      &UsbDeviceAttributes::device_class,
      &UsbDeviceAttributes::device_subclass,
      &UsbDeviceAttributes::device_protocol,
      &UsbDeviceAttributes::manufacturer,
      &UsbDeviceAttributes::product,
      &UsbDeviceAttributes::serial,
  };
  UsbDeviceAttributes attributes;
  for (auto field : fields) {
    if (input.empty()) break;
    const std::size_t end = input.find('\0');
    const std::string_view text = input.substr(0, end);
    if (text != "\xff") attributes.*field = std::string(text);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  return attributes;
}

void check_text(const std::optional<std::string>& parsed, const std::optional<std::string>& source) {
  if (parsed.has_value() != source.has_value()) std::abort();
  if (parsed && (!zelkor::is_valid_utf8(*parsed) || parsed->size() > 3 * source->size())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const UsbDeviceAttributes attributes = attributes_of({reinterpret_cast<const char*>(data), size});
  const auto info = zelkor::platform::parse_usb_device(attributes);
  if (!info) return 0;
  // A record needs every required text.
  if (!attributes.busnum || !attributes.devnum || !attributes.id_vendor || !attributes.version) std::abort();
  if ((info->registry_id >> 32) != std::strtoull(attributes.busnum->c_str(), nullptr, 10)) std::abort();
  if (info->vendor_id != std::strtoul(attributes.id_vendor->c_str(), nullptr, 16)) std::abort();
  check_text(info->manufacturer, attributes.manufacturer);
  check_text(info->product, attributes.product);
  check_text(info->serial_number, attributes.serial);
  return 0;
}
