/*
 * Connects the hotplug source to the kernel: uevents become notices, and device records are read
 * from sysfs. UeventFeed::next makes one wait and parses what arrived in its own buffer, giving a
 * devpath to probe for an arrival or a registry id for a removal.
 */
#include "usb/system_hotplug.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/uevent.hpp"
#include "platform/uevent_monitor.hpp"
#include "platform/usb_sysfs.hpp"

namespace zelkor::usb {
namespace {

// next overwrites buffer_, so it takes one reader at a time; wake uses only the monitor.
class UeventFeed final : public HotplugFeed {
 public:
  explicit UeventFeed(platform::UeventMonitor monitor) noexcept : monitor_(std::move(monitor)) {}

  platform::SystemResult<HotplugNotice> next(std::chrono::milliseconds timeout) override {
    auto receipt = monitor_.wait(buffer_, timeout);
    if (!receipt) return std::unexpected(receipt.error());
    switch (receipt->kind) {
      case platform::UeventWait::Quiet:
        return HotplugNotice{};
      case platform::UeventWait::Lost:
        return HotplugNotice{HotplugNotice::Kind::Lost, {}, 0};
      case platform::UeventWait::Woken:
        return HotplugNotice{HotplugNotice::Kind::Woken, {}, 0};
      case platform::UeventWait::Message:
        break;
    }
    std::optional<platform::UsbUevent> event = platform::parse_usb_uevent(std::span(buffer_).first(receipt->size));
    // Gives the same notice as a quiet wait, so next can return before the timeout has passed.
    if (!event) return HotplugNotice{};
    if (event->action == platform::UsbUeventAction::Add) {
      return HotplugNotice{HotplugNotice::Kind::Added, std::move(event->devpath), 0};
    }
    // The device can no longer be probed, so its id comes from the event's bus and device numbers.
    // It must equal the registry_id of the record read on arrival, or the removal finds nothing.
    return HotplugNotice{HotplugNotice::Kind::Removed, {}, platform::usb_registry_id(event->busnum, event->devnum)};
  }

  void wake() const noexcept override { monitor_.wake(); }

 private:
  platform::UeventMonitor monitor_;
  // The kernel's uevents stay below 2 KiB of fields plus the header.
  std::array<std::uint8_t, 8192> buffer_;
};

}  // namespace

platform::SystemResult<std::unique_ptr<HotplugFeed>> open_uevent_feed() {
  auto monitor = platform::UeventMonitor::open();
  if (!monitor) return std::unexpected(monitor.error());
  return std::make_unique<UeventFeed>(std::move(*monitor));
}

const HotplugDevices& system_hotplug_devices() {
  // Built once, on first use. The devpath must begin with a slash: /devices/x is read at
  // /sys/devices/x.
  static const HotplugDevices devices{
      [](std::string_view devpath) { return platform::read_usb_device("/sys" + std::string(devpath)); },
      system_usb_devices(),
  };
  return devices;
}

}  // namespace zelkor::usb
