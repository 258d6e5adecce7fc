#pragma once
// The descriptors of the serial ports this process holds, closed in a forked child at once. A
// port's lock lives on its open file description, which a child shares until it closes its copy:
// a child that lives on (os.fork, multiprocessing's fork start) would otherwise keep every port
// that a probe held at the fork from the parent's next probes. An exec closes them already
// (O_CLOEXEC).

#include "platform/system_result.hpp"

namespace zelkor::platform {

// A port descriptor on the record, closed and struck off exactly once. A fork never comes
// between the open and the record, nor between striking off and the close, so the child's copy
// of the record names exactly the port descriptors it inherited.
class PortFd {
 public:
  PortFd() noexcept = default;
  PortFd(PortFd&& other) noexcept : fd_(other.release()) {}
  PortFd& operator=(PortFd&& other) noexcept;
  PortFd(const PortFd&) = delete;
  PortFd& operator=(const PortFd&) = delete;
  ~PortFd() { reset(); }

  // open(2) of `path` with `flags`, the descriptor put on the record.
  static SystemResult<PortFd> open(const char* path, int flags);

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Hands the descriptor over still on the record: the new owner closes it by close_port_fd.
  [[nodiscard]] int release() noexcept;

  void reset() noexcept;

 private:
  explicit PortFd(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// Strikes `fd` off the record and closes it by `close()`, which may be the close of the
// reactor that owns it. In a forked child, which closed its copy already, `forget()` is called
// instead, so that a number the child has since reused is left alone.
template <class Close, class Forget>
void close_port_fd(int fd, Close&& close, Forget&& forget) noexcept;

namespace detail {
// While a PortFdSection lives, no fork starts; many may live at once.
class PortFdSection {
 public:
  PortFdSection() noexcept;
  ~PortFdSection();
  PortFdSection(const PortFdSection&) = delete;
  PortFdSection& operator=(const PortFdSection&) = delete;
};
// Whether `fd` was on the record.
bool strike_off(int fd) noexcept;
}  // namespace detail

template <class Close, class Forget>
void close_port_fd(int fd, Close&& close, Forget&& forget) noexcept {
  const detail::PortFdSection section;
  if (detail::strike_off(fd)) {
    close();
  } else {
    forget();
  }
}

}  // namespace zelkor::platform
