#pragma once
// Kernel uevents of USB devices: a pure reader of one datagram of the kernel's uevent netlink
// group, fit to run on fixtures and under a fuzzer, beside the socket exchange in
// uevent_monitor.
//
// Clang builds this file for fuzzing, and libstdc++ 12's <expected> is empty under clang 14, so
// nothing here uses it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zelkor::platform {

enum class UsbUeventAction : std::uint8_t {
  Add,
  Remove,
};

struct UsbUevent {
  UsbUeventAction action = UsbUeventAction::Add;
  std::string devpath;  // "/devices/…": the device's directory below /sys
  // A removal's BUSNUM and DEVNUM: the device has left sysfs, so they are all that names it.
  // Left 0 for an arrival, which is probed from sysfs instead.
  std::uint32_t busnum = 0;
  std::uint32_t devnum = 0;

  friend bool operator==(const UsbUevent&, const UsbUevent&) = default;
};

// A datagram is "ACTION@DEVPATH\0" followed by "KEY=VALUE\0" fields. Gives nothing unless it is
// the arrival or removal of a USB device: SUBSYSTEM=usb, DEVTYPE=usb_device (interfaces are
// not devices) and ACTION exactly "add" or "remove" (bind, unbind, change and the rest say
// nothing about presence); the header agrees with the ACTION and DEVPATH fields; DEVPATH starts
// with "/devices/" and has no ".." component; each field read here appears once; the datagram
// ends with its last field's NUL. A removal also needs BUSNUM and DEVNUM, decimal digits that
// the kernel zero-pads ("010" is ten), each fitting 32 bits. Messages that udev relays begin
// "libudev" and are no kernel messages: they give nothing. Reads nothing outside `datagram`.
std::optional<UsbUevent> parse_usb_uevent(std::span<const std::uint8_t> datagram);

}  // namespace zelkor::platform
