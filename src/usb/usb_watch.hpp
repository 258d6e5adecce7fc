#pragma once
// The receiving half of UsbDiscovery.watch: the devices present at the start and then, one
// step at a time, the arrivals and removals of matching devices, tracked by registry id. Knows
// nothing of the interpreter: the run modes call back and hold or release the lock around it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error/zelkor_error.hpp"
#include "run/event_watch.hpp"
#include "types/cancel_flag.hpp"
#include "types/device_match.hpp"
#include "usb/hotplug_feed.hpp"
#include "usb/hotplug_pump.hpp"
#include "usb/usb_discovery.hpp"

namespace zelkor::usb {

class UsbWatch final : public run::EventWatch {
 public:
  // Lists the devices present, then starts the watch thread over `feed`, which the caller
  // opened first so that a device arriving meanwhile is seen by one or both and reported once.
  // A listing that fails reports none at the start; it is tried again before every later wait
  // until it succeeds, and the devices it finds then come as arrivals. The error is the errno
  // of the failed thread creation.
  static std::expected<UsbWatch, std::error_code> start(UsbDeviceFilter filter, CancelFlag token,
                                                        std::unique_ptr<HotplugFeed> feed, HotplugDevices devices);

  // The matching devices present at the start, one per registry id, in listing order: copies,
  // the watch keeps its own. Empty after the first call.
  std::vector<DeviceMatch> take_initial_devices() noexcept override { return std::move(initial_); }

  // Waits at most `wait` for the next event and applies it: an arrival that passes the filter
  // under an id not yet known is added, a removal of a known id removed; the rest are idle
  // steps. A watch thread ended by a failure of the uevent socket gives ZelkorError::Usb
  // "failed to receive hotplug events" with its errno.
  std::expected<run::WatchStep, ZelkorError> next(std::chrono::milliseconds wait);
  // One wait of the pump's length.
  std::expected<run::WatchStep, ZelkorError> next() override { return next(kHotplugWait); }

  // Stops and joins the watch thread; safe to call more than once.
  void stop() noexcept override;

 private:
  UsbWatch(UsbDeviceFilter filter, std::unordered_map<std::uint64_t, DeviceMatch> known,
           std::vector<DeviceMatch> initial, HotplugPumpThread pump) noexcept;

  UsbDeviceFilter filter_;
  std::unordered_map<std::uint64_t, DeviceMatch> known_;
  std::vector<DeviceMatch> initial_;
  HotplugPumpThread pump_;
};

}  // namespace zelkor::usb
