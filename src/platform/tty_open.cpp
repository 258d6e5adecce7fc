#include "platform/tty_open.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/tty_drivers.hpp"
#include "platform/tty_line.hpp"

namespace zelkor::platform {
namespace {

SystemResult<void> require_terminal(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail_last();
  termios line{};
  if (!S_ISCHR(status.st_mode) || ::tcgetattr(fd, &line) != 0) return fail(ENOTTY);
  return {};
}

SystemResult<void> take_exclusive_use(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return fail_last();
  }
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0) return fail_last();
  if (exclusive != 0) return fail(EBUSY);
  if (::ioctl(fd, TIOCEXCL) != 0) return fail_last();
  return {};
}

}  // namespace

ExclusiveTty& ExclusiveTty::operator=(ExclusiveTty&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

ExclusiveTty::~ExclusiveTty() { close(); }

void ExclusiveTty::close() noexcept {
  if (!fd_) return;
  const int fd = fd_.release();
  close_port_fd(
      fd,
      [fd] {
        let_go_of_tty(fd);
        ::close(fd);
      },
      [] {});
}

void let_go_of_tty(int fd) noexcept {
  ::tcflush(fd, TCOFLUSH);
  ::ioctl(fd, TIOCNXCL);
}

SystemResult<ExclusiveTty> open_exclusive_tty(const SerialPortSettings& settings) {
  if (settings.baud_rate == 0) return fail(EINVAL);
  // Opening has effects of its own on some devices: a path that is no character device at all
  // (a file, a FIFO), or one that no tty driver serves, is never opened. Without the kernel's
  // driver table (no /proc) the terminal check after the open is all there is.
  struct stat status {};
  if (::stat(settings.path.c_str(), &status) != 0) return fail_last();
  if (!S_ISCHR(status.st_mode)) return fail(ENOTTY);
  if (const auto drivers = read_tty_drivers(); drivers && !is_tty_device(*drivers, status.st_rdev)) return fail(ENOTTY);

  SystemResult<PortFd> fd = PortFd::open(settings.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (!fd) return std::unexpected(fd.error());
  if (SystemResult<void> terminal = require_terminal(fd->get()); !terminal) return std::unexpected(terminal.error());
  if (SystemResult<void> taken = take_exclusive_use(fd->get()); !taken) {
    // The flag, if set, is someone else's: leave it alone.
    return std::unexpected(taken.error());
  }
  ExclusiveTty tty(std::move(*fd));
  if (SystemResult<void> line = configure_raw_line(tty.get(), settings); !line) return std::unexpected(line.error());
  if (::tcflush(tty.get(), TCIOFLUSH) != 0) return fail_last();
  return tty;
}

SystemResult<void> discard_input(int fd) {
  if (::tcflush(fd, TCIFLUSH) != 0) return fail_last();
  return {};
}

}  // namespace zelkor::platform
