#include "support/pty_device.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zelkor::testing {
namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::system_category(), what); }

bool readable(int fd, int timeout_ms) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, timeout_ms) > 0 && (ready.revents & POLLIN) != 0;
}

}  // namespace

bool tty_exclusive(int fd) {
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0) fail("TIOCGEXCL");
  return exclusive != 0;
}

PtyDevice::PtyDevice() {
  char name[64];
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) fail("openpty");
  path_ = name;
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyDevice::~PtyDevice() {
  if (master_ >= 0) ::close(master_);
  ::close(slave_);
}

void PtyDevice::write_master(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t put = ::write(master_, bytes.data(), bytes.size());
    if (put < 0 && errno == EAGAIN) {
      pollfd ready{master_, POLLOUT, 0};
      ::poll(&ready, 1, 1000);
      continue;
    }
    if (put < 0) fail("write to the pty master");
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

std::string PtyDevice::read_master(std::chrono::milliseconds quiet) const {
  std::string received;
  char chunk[4096];
  while (readable(master_, static_cast<int>(quiet.count()))) {
    const ssize_t got = ::read(master_, chunk, sizeof chunk);
    if (got <= 0) break;
    received.append(chunk, static_cast<std::size_t>(got));
  }
  return received;
}

void PtyDevice::set_packet_mode(bool on) const {
  int flag = on ? 1 : 0;
  if (::ioctl(master_, TIOCPKT, &flag) != 0) fail("TIOCPKT");
}

void PtyDevice::hang_up() {
  ::close(master_);
  master_ = -1;
}

PtyResponder::PtyResponder(const PtyDevice& device, Reply reply)
    : device_(device), reply_(std::move(reply)), stop_fd_(::eventfd(0, EFD_CLOEXEC)) {
  if (stop_fd_ < 0) fail("eventfd");
  thread_ = std::thread([this] { serve(); });
}

PtyResponder::~PtyResponder() {
  const std::uint64_t one = 1;
  (void)::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(stop_fd_);
}

void PtyResponder::serve() {
  char chunk[4096];
  for (;;) {
    pollfd ready[2] = {{device_.master(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready[1].revents != 0) return;
    const ssize_t got = ::read(device_.master(), chunk, sizeof chunk);
    if (got < 0 && errno == EAGAIN) continue;
    if (got <= 0) return;
    const std::optional<std::string> answer =
        reply_(std::string_view(chunk, static_cast<std::size_t>(got)), device_.line().output_rate);
    if (answer) device_.write_master(*answer);
  }
}

}  // namespace zelkor::testing
