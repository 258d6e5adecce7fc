#pragma once
// The system's side of the hotplug source: USB uevents from the kernel's netlink socket, and
// device records read from sysfs as the enumeration reads them.

#include <memory>

#include "platform/system_result.hpp"
#include "usb/hotplug_feed.hpp"

namespace zelkor::usb {

// Opens and binds the uevent socket on the calling thread: from its return on, every arrival
// and removal is queued for the feed's reader. The error is the errno of the call that failed.
platform::SystemResult<std::unique_ptr<HotplugFeed>> open_uevent_feed();

// Probes below /sys/devices and lists /sys/bus/usb/devices.
const HotplugDevices& system_hotplug_devices();

}  // namespace zelkor::usb
