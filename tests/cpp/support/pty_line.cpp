// The termios2 half of the pty fixture: <asm/termbits.h> redefines struct termios, so this
// file must not see <termios.h>.

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <system_error>

#include "support/pty_device.hpp"

namespace zelkor::testing {
namespace {

termios2 get(int fd) {
  termios2 line{};
  if (::ioctl(fd, TCGETS2, &line) != 0) throw std::system_error(errno, std::system_category(), "TCGETS2");
  return line;
}

}  // namespace

PtyLine read_pty_line(int fd) {
  const termios2 line = get(fd);
  PtyLine decoded;
  decoded.input_rate = line.c_ispeed;
  decoded.output_rate = line.c_ospeed;
  decoded.raw = (line.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY)) == 0 &&
                (line.c_oflag & OPOST) == 0 && (line.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN)) == 0 &&
                (line.c_cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL);
  decoded.two_stop_bits = (line.c_cflag & CSTOPB) != 0;
  decoded.rts_cts = (line.c_cflag & CRTSCTS) != 0;
  decoded.xon_xoff = (line.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF);
  decoded.parity_checked = (line.c_iflag & INPCK) != 0;
  return decoded;
}

void set_cooked_line(int fd, std::uint32_t rate) {
  termios2 line = get(fd);
  line.c_iflag |= ICRNL | BRKINT;
  line.c_iflag &= ~(IXON | IXOFF | INPCK);
  line.c_oflag |= OPOST | ONLCR;
  line.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
  line.c_cflag &= ~(CLOCAL | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  line.c_ispeed = rate;
  line.c_ospeed = rate;
  if (::ioctl(fd, TCSETS2, &line) != 0) throw std::system_error(errno, std::system_category(), "TCSETS2");
}

}  // namespace zelkor::testing
