#pragma once
// Opening a serial device for exclusive use: the steps the blocking port and the stream share.

#include "platform/serial_port_settings.hpp"
#include "platform/system_result.hpp"
#include "platform/port_descriptors.hpp"

namespace zelkor::platform {

// An open tty whose exclusive flag this process set. Dropping it lets go of the tty
// (let_go_of_tty) and then closes the descriptor, which releases the lock: the flag belongs to
// the tty, not to the descriptor, and would outlive it while anyone else holds the device open.
class ExclusiveTty {
 public:
  explicit ExclusiveTty(PortFd fd) noexcept : fd_(std::move(fd)) {}
  ExclusiveTty(ExclusiveTty&&) noexcept = default;
  ExclusiveTty& operator=(ExclusiveTty&& other) noexcept;
  ~ExclusiveTty();

  int get() const noexcept { return fd_.get(); }
  // Hands the descriptor over: the new owner closes it by close_port_fd, whose close calls
  // let_go_of_tty first.
  [[nodiscard]] int release() noexcept { return fd_.release(); }

 private:
  // In a forked child the number may name another tty by now: only a close lets go of it.
  void close() noexcept;

  PortFd fd_;
};

// What comes before every close of a tty this process holds: unsent output discarded, since a
// close waits for it to drain (up to the port's closing_wait, 30 s by default, on a line held
// by XOFF or CTS), then the exclusive flag cleared. A failure leaves nothing to do.
void let_go_of_tty(int fd) noexcept;

// Opens `settings.path` read/write, never as the controlling terminal and without waiting for
// the carrier, and prepares it, in this order:
//  1. a rate of 0 is refused (EINVAL), and anything but a character device of a tty driver
//     in the kernel's table (ENOTTY), before the open;
//  2. the open descriptor must be a terminal character device (ENOTTY) before anything is
//     changed on it;
//  3. exclusive use: an advisory lock without waiting (EWOULDBLOCK when someone holds it), a
//     tty already in exclusive mode refused (EBUSY: root would be let in regardless), then the
//     exclusive flag set;
//  4. the line configured and verified (configure_raw_line);
//  5. pending input and output discarded, after the rate is set.
// DTR and RTS stay as the driver has them. Every failure after the open closes the device
// again, exclusive flag cleared, so a failed open holds nothing. The descriptor is on the
// record of port descriptors (port_descriptors.hpp) from the open on.
SystemResult<ExclusiveTty> open_exclusive_tty(const SerialPortSettings& settings);

// Bytes received and not yet read are dropped.
SystemResult<void> discard_input(int fd);

}  // namespace zelkor::platform
