#pragma once
// The pure half of the sysfs USB reader: the attribute texts of one device directory in, the
// device record out. Fixtures and a fuzzer feed it; usb_sysfs reads the files.
//
// Clang builds this file for fuzzing, and libstdc++ 12's <expected> is empty under clang 14, so
// nothing here uses it.

#include <optional>
#include <string>

#include "platform/usb_device_info.hpp"

namespace zelkor::platform {

// The files of one entry of /sys/bus/usb/devices, each as read, trailing newline included;
// absent when the directory has no such file.
struct UsbDeviceAttributes {
  std::optional<std::string> uevent;
  std::optional<std::string> busnum;           // %d
  std::optional<std::string> devnum;           // %d
  std::optional<std::string> devpath;          // "0" for a root hub, else ports such as "1.4.2"
  std::optional<std::string> id_vendor;        // idVendor, %04x
  std::optional<std::string> id_product;       // idProduct, %04x
  std::optional<std::string> bcd_device;       // bcdDevice, %04x
  std::optional<std::string> version;          // bcdUSB as %2x.%02x, such as " 2.00"
  std::optional<std::string> device_class;     // bDeviceClass, %02x
  std::optional<std::string> device_subclass;  // bDeviceSubClass, %02x
  std::optional<std::string> device_protocol;  // bDeviceProtocol, %02x
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serial;
};

// Exactly one trailing "\n" is stripped from every text. Nothing for an entry that is not a
// device (its uevent has no line DEVTYPE=usb_device: interfaces such as 1-2:1.0) or that lacks
// a required value: every attribute but the three strings is required, and one that is
// missing, not in the kernel's format or out of its field's range counts as missing (a number
// is never cut to fit). Invalid UTF-8 in the strings becomes U+FFFD.
std::optional<UsbDeviceInfo> parse_usb_device(const UsbDeviceAttributes& attributes);

}  // namespace zelkor::platform
