#pragma once
// The sysfs half of the USB reader: the files of the kernel's USB device entries, read as the
// kernel writes them, turned into records by parse_usb_device.

#include <optional>
#include <string_view>
#include <vector>

#include "platform/system_result.hpp"
#include "platform/usb_device_info.hpp"

namespace zelkor::platform {

inline constexpr std::string_view kSysfsUsbDevices = "/sys/bus/usb/devices";

// Probes one device directory: an entry of /sys/bus/usb/devices, or "/sys" followed by a
// uevent's DEVPATH. Each attribute is opened relative to the directory with
// O_NOFOLLOW|O_CLOEXEC|O_NONBLOCK, must be a regular file and is read to at most 4096 bytes,
// calls interrupted by a signal retried. Nothing when the directory cannot be opened (the
// device is gone), is not a USB device, lacks a required value, or has a file that exists but
// cannot be read; a string file that does not exist leaves that string absent. The errno when
// the directory or a file cannot be opened or read for want of descriptors or memory (EMFILE,
// ENFILE, ENOMEM): the device may well be there.
SystemResult<std::optional<UsbDeviceInfo>> read_usb_device(std::string_view sysfs_device_dir);

// Every USB device of `devices_dir`, probed by name in byte order: root hubs included,
// interfaces and entries that fail their probe left out. A directory that does not exist (a
// system without USB support) gives an empty list; one that cannot be read gives its errno.
// So does an entry that cannot be probed for want of descriptors or memory: a shorter list
// would pass for devices unplugged.
SystemResult<std::vector<UsbDeviceInfo>> list_usb_devices(std::string_view devices_dir = kSysfsUsbDevices);

}  // namespace zelkor::platform
