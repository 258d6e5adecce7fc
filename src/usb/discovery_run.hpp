#pragma once
// One USB discovery run, whichever way it is driven, and the start of a watch: the listing of
// the devices that pass the filter, and the hotplug watch over a feed opened before it lists.

#include <asio.hpp>

#include <expected>
#include <functional>
#include <memory>

#include "platform/system_result.hpp"
#include "run/event_watch.hpp"
#include "run/run_outcome.hpp"
#include "types/cancel_flag.hpp"
#include "usb/hotplug_feed.hpp"
#include "usb/usb_discovery.hpp"
#include "usb/usb_enumeration.hpp"

namespace zelkor::usb {

// The listing never suspends: it runs wholly on the thread that drives it (the calling thread
// for discover(), a bridge worker for discover_async(), which cancelling the future cannot
// stop, only drop its result). `source` must outlive the run.
asio::awaitable<run::RunOutcome> usb_discover_future(UsbDeviceFilter filter, const UsbDeviceSource& source);

// Opens the notices of arrivals and removals; from its return on, none is missed.
using HotplugFeedOpener = std::function<platform::SystemResult<std::unique_ptr<HotplugFeed>>()>;

// Opens the feed, then starts the watch over it (UsbWatch::start), so that a device arriving
// while the watch lists is not missed. A feed that cannot be opened is ZelkorError::Usb
// "failed to register notification" with its errno as the code, and nothing is started; a
// thread that cannot be created is its errno.
std::expected<std::unique_ptr<run::EventWatch>, run::WatchStartError> start_usb_watch(UsbDeviceFilter filter,
                                                                                      CancelFlag token,
                                                                                      const HotplugFeedOpener& open_feed,
                                                                                      HotplugDevices devices);

}  // namespace zelkor::usb
