#pragma once
// The hotplug source: notices from a feed turned into USB events in the kernel's order, with a
// set of its own of the devices present, so that lost notices can be made good by a rescan.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/system_result.hpp"
#include "usb/hotplug_event.hpp"
#include "usb/hotplug_feed.hpp"

namespace zelkor::usb {

struct HotplugQuiet {};  // nothing to hand on yet
struct HotplugEnded {};  // woken: no further events
using HotplugNext = std::variant<HotplugQuiet, UsbHotplugEvent, HotplugEnded>;

class HotplugSource {
 public:
  // `present` is what a listing made after the feed was opened found; a device it missed
  // arrives as an event anyway, and one it saw that arrives again is a duplicate for the
  // receiver to drop. A listing that failed is tried again at every call, as a rescan is, and
  // the devices it then finds arrive.
  HotplugSource(std::unique_ptr<HotplugFeed> feed, HotplugDevices devices,
                const platform::SystemResult<std::vector<UsbDeviceInfo>>& present);

  // At most one event per call, waiting at most `timeout`. An arrival whose probe fails gives
  // nothing. After lost notices the devices are listed again and the differences from the set
  // come out as events: removals first (in id order), then arrivals (in listing order); a
  // device under a known id whose record changed is removed and then arrives. An arrival that
  // could not be read for want of descriptors or memory is made good by such a rescan too. A
  // rescan whose listing fails is tried again at every later call. An error of the feed ends
  // the events.
  platform::SystemResult<HotplugNext> next_hotplug_event(std::chrono::milliseconds timeout);

  // From any thread while the source exists.
  void wake() const noexcept { feed_->wake(); }

 private:
  bool rescan();

  std::unique_ptr<HotplugFeed> feed_;
  HotplugDevices devices_;
  std::unordered_map<std::uint64_t, UsbDeviceInfo> present_;
  std::deque<UsbHotplugEvent> pending_;  // a rescan's differences, not yet handed on
  bool rescan_due_ = false;
};

}  // namespace zelkor::usb
