#pragma once
// A serial port held open for exclusive use, read and written by blocking calls that each wait
// at most the port's timeout. What a blocking probe drives, on a thread of its own.
//
// open() applies everything open_exclusive_tty (tty_open.hpp) lists: no controlling terminal,
// no wait for the carrier, terminal character devices only, exclusive use (another open of the
// device fails at once while this port lives, for root too), raw mode at the settings' format
// and rate, pending data discarded, DTR left as the driver has it. Dropping the port discards
// unsent output, clears the exclusive flag and closes the device.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/duration.hpp"
#include "platform/serial_port_settings.hpp"
#include "platform/system_result.hpp"
#include "platform/tty_open.hpp"

namespace zelkor::platform {

class SerialPort {
 public:
  // The port's timeout starts as `settings.timeout`.
  static SystemResult<SerialPort> open(const SerialPortSettings& settings);

  SerialPort(SerialPort&&) noexcept = default;
  SerialPort& operator=(SerialPort&&) noexcept = default;

  // Any rate the driver takes (checked as configure_raw_line does); 0 is refused (EINVAL).
  SystemResult<void> set_baud_rate(std::uint32_t rate);
  // Drops bytes received and not yet read.
  SystemResult<void> clear_input();
  // Hands every byte to the device. Each wait for room lasts at most timeout(), and none
  // reaches past `deadline` (ETIMEDOUT); a write that takes nothing fails with EIO.
  SystemResult<void> write_all(std::span<const std::uint8_t> bytes,
                               std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
  // Waits at most timeout() for data (ETIMEDOUT when none came), then returns 1 to
  // buffer.size() bytes, or 0 at the end of the stream (the other side hung up). `buffer` must
  // not be empty.
  SystemResult<std::size_t> read(std::span<std::uint8_t> buffer);

  void set_timeout(Duration timeout) noexcept { timeout_ = timeout; }
  Duration timeout() const noexcept { return timeout_; }
  int native_handle() const noexcept { return tty_.get(); }

 private:
  SerialPort(ExclusiveTty tty, Duration timeout) noexcept : tty_(std::move(tty)), timeout_(timeout) {}

  ExclusiveTty tty_;
  Duration timeout_;
};

}  // namespace zelkor::platform
