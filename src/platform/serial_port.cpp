#include "platform/serial_port.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/tty_line.hpp"

namespace zelkor::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or the deadline passes (ETIMEDOUT). Readiness includes
// hang-up and error, so that the following call reports them.
SystemResult<void> wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    int wait_ms = -1;
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
    }
    pollfd ready{fd, events, 0};
    const int polled = ::poll(&ready, 1, wait_ms);
    if (polled > 0) return {};
    if (polled < 0 && errno != EINTR) return fail_last();
    if (polled == 0 && Clock::now() >= deadline) return fail(ETIMEDOUT);
  }
}

}  // namespace

SystemResult<SerialPort> SerialPort::open(const SerialPortSettings& settings) {
  SystemResult<ExclusiveTty> tty = open_exclusive_tty(settings);
  if (!tty) return std::unexpected(tty.error());
  return SerialPort(std::move(*tty), settings.timeout);
}

SystemResult<void> SerialPort::set_baud_rate(std::uint32_t rate) { return set_line_rate(tty_.get(), rate); }

SystemResult<void> SerialPort::clear_input() { return discard_input(tty_.get()); }

SystemResult<void> SerialPort::write_all(std::span<const std::uint8_t> bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t taken = ::write(tty_.get(), bytes.data(), bytes.size());
    if (taken > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(taken));
      continue;
    }
    if (taken == 0) return fail(EIO);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail_last();
    SystemResult<void> ready =
        wait_ready(tty_.get(), POLLOUT, std::min(deadline_after(Clock::now(), timeout_), deadline));
    if (!ready) return ready;
  }
  return {};
}

SystemResult<std::size_t> SerialPort::read(std::span<std::uint8_t> buffer) {
  const Clock::time_point deadline = deadline_after(Clock::now(), timeout_);
  for (;;) {
    const ssize_t got = ::read(tty_.get(), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail_last();
    SystemResult<void> ready = wait_ready(tty_.get(), POLLIN, deadline);
    if (!ready) return std::unexpected(ready.error());
  }
}

}  // namespace zelkor::platform
