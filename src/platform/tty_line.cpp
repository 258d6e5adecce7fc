#include "platform/tty_line.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace zelkor::platform {
namespace {

constexpr tcflag_t kInputCleared = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY | IUCLC;
constexpr tcflag_t kLocalCleared = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
constexpr tcflag_t kControlSet = CREAD | CLOCAL;

// An asynchronous frame stays readable while the two clocks differ by a few percent: a rate the
// driver rounded within that serves, one further off does not.
constexpr std::uint32_t kRateTolerancePercent = 3;

SystemResult<termios2> get_line(int fd) {
  termios2 line{};
  if (::ioctl(fd, TCGETS2, &line) != 0) return fail_last();
  return line;
}

SystemResult<void> put_line(int fd, const termios2& line) {
  if (::ioctl(fd, TCSETS2, &line) != 0) return fail_last();
  return {};
}

void encode_rate(termios2& line, std::uint32_t rate) {
  line.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  line.c_ispeed = rate;
  line.c_ospeed = rate;
}

bool rate_close_enough(speed_t actual, std::uint32_t wanted) {
  const std::uint64_t difference = actual > wanted ? actual - wanted : wanted - actual;
  return difference * 100 <= std::uint64_t{wanted} * kRateTolerancePercent;
}

tcflag_t input_set(const SerialPortSettings& settings) {
  tcflag_t bits = settings.parity == Parity::None ? IGNPAR : INPCK;
  if (settings.flow_control == FlowControl::Software) bits |= IXON | IXOFF;
  return bits;
}

tcflag_t control_set(const SerialPortSettings& settings) {
  tcflag_t bits = kControlSet;
  switch (settings.data_bits) {
    case DataBits::Five: bits |= CS5; break;
    case DataBits::Six: bits |= CS6; break;
    case DataBits::Seven: bits |= CS7; break;
    case DataBits::Eight: bits |= CS8; break;
  }
  if (settings.parity != Parity::None) bits |= PARENB;
  if (settings.parity == Parity::Odd) bits |= PARODD;
  if (settings.stop_bits == StopBits::Two) bits |= CSTOPB;
  if (settings.flow_control == FlowControl::Hardware) bits |= CRTSCTS;
  return bits;
}

SystemResult<void> verify_rate(const termios2& line, std::uint32_t rate) {
  if (!rate_close_enough(line.c_ospeed, rate) || !rate_close_enough(line.c_ispeed, rate)) return fail(EINVAL);
  return {};
}

}  // namespace

SystemResult<void> configure_raw_line(int fd, const SerialPortSettings& settings) {
  if (settings.baud_rate == 0) return fail(EINVAL);
  SystemResult<termios2> line = get_line(fd);
  if (!line) return std::unexpected(line.error());
  const tcflag_t input_bits = input_set(settings);
  const tcflag_t control_bits = control_set(settings);
  line->c_iflag &= ~(kInputCleared | IXON | IXOFF | INPCK | IGNPAR);
  line->c_iflag |= input_bits;
  line->c_oflag &= ~OPOST;
  line->c_lflag &= ~kLocalCleared;
  line->c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  line->c_cflag |= control_bits;
  line->c_cc[VMIN] = 1;
  line->c_cc[VTIME] = 0;
  encode_rate(*line, settings.baud_rate);
  if (SystemResult<void> put = put_line(fd, *line); !put) return put;

  // The kernel accepts a request when any part of it took: read back what the probes rely on.
  SystemResult<termios2> now = get_line(fd);
  if (!now) return std::unexpected(now.error());
  const tcflag_t checked_control = kControlSet | CSTOPB | CRTSCTS;
  const bool raw = (now->c_iflag & (kInputCleared | IXON | IXOFF)) == (input_bits & (IXON | IXOFF)) &&
                   (now->c_oflag & OPOST) == 0 && (now->c_lflag & kLocalCleared) == 0 &&
                   (now->c_cflag & checked_control) == (control_bits & checked_control);
  if (!raw) return fail(EIO);
  return verify_rate(*now, settings.baud_rate);
}

SystemResult<void> set_line_rate(int fd, std::uint32_t rate) {
  if (rate == 0) return fail(EINVAL);
  SystemResult<termios2> line = get_line(fd);
  if (!line) return std::unexpected(line.error());
  encode_rate(*line, rate);
  if (SystemResult<void> put = put_line(fd, *line); !put) return put;
  SystemResult<termios2> now = get_line(fd);
  if (!now) return std::unexpected(now.error());
  return verify_rate(*now, rate);
}

}  // namespace zelkor::platform
