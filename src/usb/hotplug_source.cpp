/*
 * Turns feed notices into at most one event per call, with present_ as the set of devices found so
 * far. A notice about one device updates present_ and becomes an event directly. A rescan compares
 * a fresh listing with present_ and queues the differences in pending_, which is drained before
 * the feed is read again. rescan_due_ carries a failed listing or probe over to the next call.
 */
#include "usb/hotplug_source.hpp"

#include <algorithm>
#include <utility>

namespace zelkor::usb {
namespace {

// The first record wins when a listing names an id twice.
std::unordered_map<std::uint64_t, UsbDeviceInfo> by_id(const std::vector<UsbDeviceInfo>& devices) {
  std::unordered_map<std::uint64_t, UsbDeviceInfo> map;
  for (const UsbDeviceInfo& info : devices) map.try_emplace(info.registry_id, info);
  return map;
}

}  // namespace

HotplugSource::HotplugSource(std::unique_ptr<HotplugFeed> feed, HotplugDevices devices,
                             const platform::SystemResult<std::vector<UsbDeviceInfo>>& present)
    : feed_(std::move(feed)),
      devices_(std::move(devices)),
      present_(present ? by_id(*present) : decltype(present_){}),
      rescan_due_(!present) {}

platform::SystemResult<HotplugNext> HotplugSource::next_hotplug_event(std::chrono::milliseconds timeout) {
  // The flag is raised only while pending_ is empty, so a due rescan never mixes its differences
  // with older ones.
  if (rescan_due_) rescan_due_ = !rescan();
  if (pending_.empty()) {
    auto notice = feed_->next(timeout);
    if (!notice) return std::unexpected(notice.error());
    switch (notice->kind) {
      case HotplugNotice::Kind::Nothing:
        return HotplugQuiet{};
      case HotplugNotice::Kind::Woken:
        return HotplugEnded{};
      case HotplugNotice::Kind::Added: {
        platform::SystemResult<std::optional<UsbDeviceInfo>> info = devices_.probe(notice->devpath);
        // Not read for want of descriptors or memory: listed again, as after lost notices.
        if (!info) rescan_due_ = true;
        if (!info || !*info) return HotplugQuiet{};
        present_.insert_or_assign((*info)->registry_id, **info);
        return UsbHotplugEvent(UsbConnected{std::move(**info)});
      }
      case HotplugNotice::Kind::Removed:
        // The event goes out even when the id was not in present_; UsbWatch::next ignores ids it
        // does not know.
        present_.erase(notice->registry_id);
        return UsbHotplugEvent(UsbDisconnected{notice->registry_id});
      case HotplugNotice::Kind::Lost:
        rescan_due_ = !rescan();
        break;
    }
    if (pending_.empty()) return HotplugQuiet{};
  }
  UsbHotplugEvent event = std::move(pending_.front());
  pending_.pop_front();
  return event;
}

bool HotplugSource::rescan() {
  auto listed = devices_.list();
  // A failure leaves present_ and pending_ untouched, so the retry compares against the same set.
  if (!listed) return false;
  std::unordered_map<std::uint64_t, UsbDeviceInfo> now = by_id(*listed);

  std::vector<std::uint64_t> gone;
  for (const auto& [id, info] : present_) {
    const auto found = now.find(id);
    if (found == now.end() || found->second != info) gone.push_back(id);
  }
  // unordered_map iterates in no fixed order; sorting makes the removals repeatable.
  std::sort(gone.begin(), gone.end());
  for (std::uint64_t id : gone) pending_.emplace_back(UsbDisconnected{id});
  for (const UsbDeviceInfo& info : *listed) {
    // Each id once, with the record that by_id kept for it.
    const auto kept = now.find(info.registry_id);
    if (kept == now.end() || kept->second != info) continue;
    // Without this erase an identical duplicate later in the listing would arrive twice.
    now.erase(kept);
    const auto known = present_.find(info.registry_id);
    if (known == present_.end() || known->second != info) pending_.emplace_back(UsbConnected{info});
  }
  present_ = by_id(*listed);
  return true;
}

}  // namespace zelkor::usb
