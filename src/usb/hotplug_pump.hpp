#pragma once
// The watch thread: a thread of our own that forwards the hotplug source's events into a channel
// of 64 for the watch to receive. It waits in poll(), never on a runtime worker, where a pump
// blocked on a full channel would stall every other run.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/system_result.hpp"
#include "runtime/bounded_channel.hpp"
#include "runtime/thread.hpp"
#include "types/cancel_flag.hpp"
#include "usb/hotplug_event.hpp"
#include "usb/hotplug_source.hpp"

namespace zelkor::usb {

using HotplugChannel = rt::BoundedChannel<UsbHotplugEvent>;

inline constexpr std::size_t kHotplugEventCapacity = 64;
// How long one wait of the pump lasts at most, so that it sees the token.
inline constexpr std::chrono::milliseconds kHotplugWait{100};

// Forwards events until the token is set (looked at before every wait), the source is woken,
// the receiver is gone (a send waiting on a full channel fails at once when it goes) or the
// source fails, whose error it returns. Events are sent in the order they come.
platform::SystemResult<void> usb_hotplug_pump(HotplugSource& source, HotplugChannel::Sender& sender,
                                              const CancelFlag& token);

// Owns the watch thread and the receiving end of its channel. The thread is stopped and joined
// on every way out: stop(), or the destructor.
class HotplugPumpThread {
 public:
  // The error is the errno of the failed thread creation; the source is released then.
  static std::expected<HotplugPumpThread, std::error_code> start(HotplugSource source, CancelFlag token);

  HotplugPumpThread(HotplugPumpThread&&) noexcept = default;
  HotplugPumpThread& operator=(HotplugPumpThread&&) = delete;
  ~HotplugPumpThread();

  // The next event, if one comes before `deadline`; `Closed` once the pump has finished and
  // every event it sent has been taken, and after stop().
  std::expected<UsbHotplugEvent, rt::ChannelEmpty> next_event(std::chrono::steady_clock::time_point deadline);

  // Drops the receiving end, wakes the source and joins the thread, then gives what the pump
  // ended with (success after the first call); rethrows what the thread ended with instead.
  platform::SystemResult<void> stop();

 private:
  struct Shared {
    HotplugSource source;
    platform::SystemResult<void> outcome;
  };
  HotplugPumpThread(std::unique_ptr<Shared> shared, HotplugChannel::Receiver receiver, rt::Thread thread) noexcept;

  // Outlives the thread: it is released only after the join.
  std::unique_ptr<Shared> shared_;
  std::optional<HotplugChannel::Receiver> receiver_;
  rt::Thread thread_;
};

}  // namespace zelkor::usb
