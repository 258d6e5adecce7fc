#include "usb/hotplug_pump.hpp"

#include <utility>

namespace zelkor::usb {

platform::SystemResult<void> usb_hotplug_pump(HotplugSource& source, HotplugChannel::Sender& sender,
                                              const CancelFlag& token) {
  while (!is_cancelled(token)) {
    auto next = source.next_hotplug_event(kHotplugWait);
    if (!next) return std::unexpected(next.error());
    if (std::holds_alternative<HotplugEnded>(*next)) break;
    if (auto* event = std::get_if<UsbHotplugEvent>(&*next)) {
      if (!sender.send(std::move(*event))) break;
    }
  }
  return {};
}

std::expected<HotplugPumpThread, std::error_code> HotplugPumpThread::start(HotplugSource source, CancelFlag token) {
  auto shared = std::make_unique<Shared>(Shared{std::move(source), {}});
  auto [sender, receiver] = HotplugChannel::open(kHotplugEventCapacity);
  auto thread = rt::Thread::start(
      "", rt::kRuntimeStackSize,
      [shared = shared.get(), sender = std::move(sender), token = std::move(token)]() mutable {
        shared->outcome = usb_hotplug_pump(shared->source, sender, token);
        sender.close();
      });
  if (!thread) return std::unexpected(thread.error());
  return HotplugPumpThread(std::move(shared), std::move(receiver), std::move(*thread));
}

HotplugPumpThread::HotplugPumpThread(std::unique_ptr<Shared> shared, HotplugChannel::Receiver receiver,
                                     rt::Thread thread) noexcept
    : shared_(std::move(shared)), receiver_(std::move(receiver)), thread_(std::move(thread)) {}

HotplugPumpThread::~HotplugPumpThread() {
  if (!thread_.joinable()) return;
  try {
    stop();
  } catch (...) {
    // The thread failed after all; nothing is left to tell.
  }
}

std::expected<UsbHotplugEvent, rt::ChannelEmpty> HotplugPumpThread::next_event(
    std::chrono::steady_clock::time_point deadline) {
  if (!receiver_) return std::unexpected(rt::ChannelEmpty::Closed);
  return receiver_->receive_until(deadline);
}

platform::SystemResult<void> HotplugPumpThread::stop() {
  if (!thread_.joinable()) return {};
  receiver_.reset();
  shared_->source.wake();
  if (std::exception_ptr failure = thread_.join()) std::rethrow_exception(failure);
  return std::exchange(shared_->outcome, {});
}

}  // namespace zelkor::usb
