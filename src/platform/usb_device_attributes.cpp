/*
 * Checks the attribute texts of one sysfs entry and builds the device record from them. Each
 * helper takes an optional text and answers absent and malformed input alike, so parse_usb_device
 * needs a single test per value. The entry type and port path are checked first, then the numbers,
 * and the record is filled only once all of them have passed.
 */
#include "platform/usb_device_attributes.hpp"

#include <cstdint>
#include <string_view>

#include "base/unsigned_number.hpp"
#include "base/utf8.hpp"

namespace zelkor::platform {
namespace {

std::string_view without_newline(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

bool is_digit(char c, unsigned radix) {
  return (c >= '0' && c <= '9') || (radix == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// The kernel writes digits only: the sign that parse_unsigned allows is not its format.
std::optional<std::uint64_t> kernel_number(std::string_view text, unsigned bits, unsigned radix) {
  // The empty test must come first, since front() needs at least one character. Text such as " 12"
  // or "+12" fails on its first character.
  if (text.empty() || !is_digit(text.front(), radix)) return std::nullopt;
  return parse_unsigned(text, bits, radix);
}

std::optional<std::uint64_t> number(const std::optional<std::string>& file, unsigned bits, unsigned radix) {
  if (!file) return std::nullopt;
  return kernel_number(without_newline(*file), bits, radix);
}

bool is_device(const std::optional<std::string>& uevent) {
  if (!uevent) return false;
  std::string_view rest = *uevent;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // The whole line must match, so "DEVTYPE=usb_interface" does not count. A last line without a
    // newline is still compared before the loop ends.
    if (rest.substr(0, end) == "DEVTYPE=usb_device") return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// Port numbers joined by dots, or "0" for a root hub.
bool is_devpath(const std::optional<std::string>& file) {
  if (!file) return false;
  std::string_view rest = without_newline(*file);
  for (;;) {
    const std::size_t dot = rest.find('.');
    // "1.4.2" is checked as 1, 4 and 2. An empty part, as in "1..2" or "1.", is no number and
    // fails the whole path.
    if (!kernel_number(rest.substr(0, dot), 32, 10)) return false;
    if (dot == std::string_view::npos) return true;
    rest.remove_prefix(dot + 1);
  }
}

// "%2x.%02x" of the two bytes of bcdUSB: " 2.00", " 3.10", "10.00".
std::optional<std::uint16_t> usb_version(const std::optional<std::string>& file) {
  if (!file) return std::nullopt;
  std::string_view text = without_newline(*file);
  // The fixed width puts the dot at index 2 and leaves exactly two characters on each side for the
  // cuts below.
  if (text.size() != 5 || text[2] != '.') return std::nullopt;
  std::string_view major = text.substr(0, 2);
  // Only one padding space is dropped; a second one would then fail as a non-digit.
  if (major.front() == ' ') major.remove_prefix(1);
  const auto high = kernel_number(major, 8, 16);
  const auto low = kernel_number(text.substr(3), 8, 16);
  if (!high || !low) return std::nullopt;
  // Both halves are hexadecimal bytes: " 3.10" gives 0x03 and 0x10, joined as 0x0310.
  return static_cast<std::uint16_t>(*high << 8 | *low);
}

std::optional<std::string> text(const std::optional<std::string>& file) {
  if (!file) return std::nullopt;
  return to_valid_utf8(without_newline(*file));
}

}  // namespace

std::optional<UsbDeviceInfo> parse_usb_device(const UsbDeviceAttributes& a) {
  if (!is_device(a.uevent) || !is_devpath(a.devpath)) return std::nullopt;
  const auto busnum = number(a.busnum, 32, 10);
  const auto devnum = number(a.devnum, 32, 10);
  const auto vendor = number(a.id_vendor, 16, 16);
  const auto product = number(a.id_product, 16, 16);
  const auto device_class = number(a.device_class, 8, 16);
  // These test presence, not value: a device class of "00" is a valid zero and passes.
  if (!busnum || !devnum || !vendor || !product || !device_class) return std::nullopt;
  // Required although nothing reads them: a device that lacks one is not fully described.
  if (!number(a.bcd_device, 16, 16) || !usb_version(a.version) || !number(a.device_subclass, 8, 16) ||
      !number(a.device_protocol, 8, 16)) {
    return std::nullopt;
  }
  UsbDeviceInfo info;
  // The widths passed to number() above match these casts, so none of them loses bits. Bus 1 with
  // device 5 gives 0x100000005.
  info.registry_id = usb_registry_id(static_cast<std::uint32_t>(*busnum), static_cast<std::uint32_t>(*devnum));
  info.vendor_id = static_cast<std::uint16_t>(*vendor);
  info.product_id = static_cast<std::uint16_t>(*product);
  info.device_class = static_cast<std::uint8_t>(*device_class);
  info.manufacturer = text(a.manufacturer);
  info.product = text(a.product);
  info.serial_number = text(a.serial);
  return info;
}

}  // namespace zelkor::platform
