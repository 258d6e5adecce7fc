#include "usb/discovery_run.hpp"

#include <cstdint>
#include <utility>

#include "usb/usb_watch.hpp"

namespace zelkor::usb {

asio::awaitable<run::RunOutcome> usb_discover_future(UsbDeviceFilter filter, const UsbDeviceSource& source) {
  co_return usb_list_matches(filter, source);
}

std::expected<std::unique_ptr<run::EventWatch>, run::WatchStartError> start_usb_watch(UsbDeviceFilter filter,
                                                                                      CancelFlag token,
                                                                                      const HotplugFeedOpener& open_feed,
                                                                                      HotplugDevices devices) {
  auto feed = open_feed();
  if (!feed) {
    return std::unexpected(ZelkorError{
        ZelkorError::Usb{"failed to register notification", static_cast<std::uint32_t>(feed.error().value())}});
  }
  auto started = UsbWatch::start(std::move(filter), std::move(token), std::move(*feed), std::move(devices));
  if (!started) return std::unexpected(started.error());
  return std::make_unique<UsbWatch>(std::move(*started));
}

}  // namespace zelkor::usb
