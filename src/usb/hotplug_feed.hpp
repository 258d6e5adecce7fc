#pragma once
// What the hotplug source reads: notices of USB arrivals and removals from the kernel's uevents
// (system_hotplug) or from a test's script, and the sysfs reads that turn them into devices.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_result.hpp"
#include "usb/usb_discovery.hpp"
#include "usb/usb_enumeration.hpp"

namespace zelkor::usb {

struct HotplugNotice {
  enum class Kind : std::uint8_t {
    Nothing,  // no USB arrival or removal came in time
    Added,    // a device arrived at `devpath`
    Removed,  // the device `registry_id` left
    Lost,     // notices were lost: what is present must be read again
    Woken,    // wake() was called
  };
  Kind kind = Kind::Nothing;
  std::string devpath;  // the device's directory below /sys
  std::uint64_t registry_id = 0;

  friend bool operator==(const HotplugNotice&, const HotplugNotice&) = default;
};

class HotplugFeed {
 public:
  virtual ~HotplugFeed() = default;
  // The next notice, in the order the kernel gave them, waiting at most `timeout`. An error
  // ends the notices for good.
  virtual platform::SystemResult<HotplugNotice> next(std::chrono::milliseconds timeout) = 0;
  // From any thread while the feed exists: the current wait and every later one end `Woken`.
  virtual void wake() const noexcept = 0;
};

struct HotplugDevices {
  // An arrived device's record, read from its directory; nothing when it cannot be probed (it
  // may have left already), the errno when it could not be read for want of descriptors or
  // memory.
  std::function<platform::SystemResult<std::optional<UsbDeviceInfo>>(std::string_view devpath)> probe;
  // Every device present, for the initial listing and for a rescan after a loss.
  UsbDeviceSource list;
};

}  // namespace zelkor::usb
