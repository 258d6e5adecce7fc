#pragma once
// The line of an open tty, through termios2: the one interface that takes any rate (BOTHER),
// not only the standard ones. Its kernel header redefines struct termios, so tty_line.cpp is
// the only file that includes it and nothing here depends on <termios.h>.

#include <cstdint>

#include "platform/serial_port_settings.hpp"
#include "platform/system_result.hpp"

namespace zelkor::platform {

// Puts the line in raw mode (receiver on, modem-status lines ignored, no echo, no line editing,
// no translation) with the settings' character format, flow control and rate, then reads it
// back. Fails with EIO when the raw bits or the stop bits or flow control did not take, and
// with EINVAL when the driver substituted a rate off the request by more than a frame can
// tolerate. A pseudo-terminal forces eight data bits without parity, so character size and
// parity are set but not checked.
SystemResult<void> configure_raw_line(int fd, const SerialPortSettings& settings);

// Changes only the rate, checked as above. 0 is refused with EINVAL: to a tty it means hang up.
SystemResult<void> set_line_rate(int fd, std::uint32_t rate);

}  // namespace zelkor::platform
