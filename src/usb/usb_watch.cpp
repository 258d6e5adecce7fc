/*
 * Runs the receiving side of a USB watch: start lists the devices and gives the feed and that
 * listing to the pump thread, and next turns the pump's events into steps. known_ holds the
 * matching devices reported and not yet removed. It filters out repeated arrivals and supplies the
 * full match for a removal, whose event carries only an id.
 */
#include "usb/usb_watch.hpp"

#include <utility>

#include "usb/usb_match.hpp"

namespace zelkor::usb {

std::expected<UsbWatch, std::error_code> UsbWatch::start(UsbDeviceFilter filter, CancelFlag token,
                                                         std::unique_ptr<HotplugFeed> feed, HotplugDevices devices) {
  const platform::SystemResult<std::vector<UsbDeviceInfo>> listed = devices.list();
  std::unordered_map<std::uint64_t, DeviceMatch> known;
  std::vector<DeviceMatch> initial;
  for (const UsbDeviceInfo& info : listed.value_or(std::vector<UsbDeviceInfo>{})) {
    if (!usb_device_matches(filter, info)) continue;
    DeviceMatch match = device_match_from_usb_info(info);
    // The first record of an id wins, as in HotplugSource's own set. known_ gets a clone, so
    // emptying initial_ does not affect later removals.
    if (known.try_emplace(info.registry_id, clone_device_match(match)).second) initial.push_back(std::move(match));
  }
  // A failed listing reports none now; the watch thread lists again until it can.
  auto pump = HotplugPumpThread::start(HotplugSource(std::move(feed), std::move(devices), listed), std::move(token));
  if (!pump) return std::unexpected(pump.error());
  return UsbWatch(std::move(filter), std::move(known), std::move(initial), std::move(*pump));
}

UsbWatch::UsbWatch(UsbDeviceFilter filter, std::unordered_map<std::uint64_t, DeviceMatch> known,
                   std::vector<DeviceMatch> initial, HotplugPumpThread pump) noexcept
    : filter_(std::move(filter)), known_(std::move(known)), initial_(std::move(initial)), pump_(std::move(pump)) {}

std::expected<run::WatchStep, ZelkorError> UsbWatch::next(std::chrono::milliseconds wait) {
  auto event = pump_.next_event(std::chrono::steady_clock::now() + wait);
  if (!event && event.error() == rt::ChannelEmpty::TimedOut) return run::WatchStep{};
  if (!event) {
    // Any end of the channel other than a timeout leads here; the result of stop tells a failed
    // thread from a normal end.
    const platform::SystemResult<void> outcome = pump_.stop();
    if (!outcome) {
      return std::unexpected(ZelkorError{
          ZelkorError::Usb{"failed to receive hotplug events", static_cast<std::uint32_t>(outcome.error().value())}});
    }
    return run::WatchStep{run::WatchStep::Kind::Ended, {}};
  }
  if (auto* connected = std::get_if<UsbConnected>(&*event)) {
    const UsbDeviceInfo& info = connected->info;
    // A device the initial listing saw arrives again when it came during the listing.
    if (!usb_device_matches(filter_, info) || known_.contains(info.registry_id)) return run::WatchStep{};
    DeviceMatch match = device_match_from_usb_info(info);
    known_.emplace(info.registry_id, clone_device_match(match));
    return run::WatchStep{run::WatchStep::Kind::Added, std::move(match)};
  }
  const auto known = known_.find(std::get<UsbDisconnected>(*event).registry_id);
  // Removals need no filter, since known_ holds only devices that passed it; a rejected device's
  // removal is an idle step.
  if (known == known_.end()) return run::WatchStep{};
  // The match is moved out first because erase destroys it. With the id gone, the same id can be
  // added again.
  run::WatchStep step{run::WatchStep::Kind::Removed, std::move(known->second)};
  known_.erase(known);
  return step;
}

void UsbWatch::stop() noexcept {
  // An exception leaving a noexcept function would call std::terminate, so it is caught here.
  try {
    pump_.stop();
  } catch (...) {
    // The watch is over either way; a thread that failed has nothing more to hand on.
  }
}

}  // namespace zelkor::usb
