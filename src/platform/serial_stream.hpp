#pragma once
// A serial port held open for exclusive use as a non-blocking descriptor on an Asio reactor:
// what an asynchronous probe drives. Opened with everything SerialPort::open applies
// (tty_open.hpp). Reads and writes go through descriptor(): a wait for readiness (async_wait),
// then read_some or write_some, which never block the thread on this non-blocking descriptor
// (a step that cannot go on fails with would_block).
//
// Like every Asio object the stream is not thread-safe: use it, and drop it, on its executor
// (a strand) or while no operation of it is pending elsewhere.

#include <asio.hpp>

#include <cstdint>

#include "platform/serial_port_settings.hpp"
#include "platform/system_result.hpp"

namespace zelkor::platform {

class SerialStream {
 public:
  // Registers the open device with the reactor of `executor`; `settings.timeout` is not used.
  static SystemResult<SerialStream> open(const asio::any_io_executor& executor, const SerialPortSettings& settings);

  SerialStream(SerialStream&&) noexcept = default;
  SerialStream& operator=(SerialStream&&) = delete;
  // Cancels pending operations (they complete with operation_aborted), discards unsent output
  // and clears the exclusive flag (let_go_of_tty), then closes the descriptor, which takes it
  // off the reactor and releases the lock.
  ~SerialStream();

  // As SerialPort's: any rate the driver takes, 0 refused.
  SystemResult<void> set_baud_rate(std::uint32_t rate);
  SystemResult<void> clear_input();

  asio::posix::stream_descriptor& descriptor() noexcept { return descriptor_; }

 private:
  explicit SerialStream(asio::posix::stream_descriptor descriptor) noexcept : descriptor_(std::move(descriptor)) {}

  asio::posix::stream_descriptor descriptor_;
};

}  // namespace zelkor::platform
