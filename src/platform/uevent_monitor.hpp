#pragma once
// The kernel's uevent broadcast (NETLINK_KOBJECT_UEVENT, group 1) on a socket of its own, and
// an eventfd that wakes the thread waiting on it. Reads datagrams only; parse_usb_uevent reads
// them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/system_result.hpp"
#include "platform/unique_fd.hpp"

namespace zelkor::platform {

enum class UeventWait : std::uint8_t {
  Message,  // a datagram from the kernel is in the buffer
  Quiet,    // nothing came in time (or a signal cut the wait short)
  Lost,     // the kernel dropped messages: what the system holds must be read again
  Woken,    // wake() was called
};

struct UeventReceipt {
  UeventWait kind = UeventWait::Quiet;
  std::size_t size = 0;  // of the datagram, for `Message`
};

class UeventMonitor {
 public:
  // The socket is non-blocking and close-on-exec, bound to the kernel's group, with its receive
  // buffer raised as far as the process may: the kernel drops what does not fit while the
  // reader is busy. Allowed without privileges, but the kernel sends only into network
  // namespaces owned by the initial user namespace: elsewhere nothing ever arrives.
  static SystemResult<UeventMonitor> open();

  // Waits at most `timeout` (0 or more) for the next datagram the kernel sent. Datagrams from
  // any other sender are passed over. After a loss (ENOBUFS, or a kernel datagram larger than
  // `buffer`) what is queued is read and dropped first, since it is older than what was lost:
  // every datagram after `Lost` was sent after it. `Woken` wins over a pending datagram.
  SystemResult<UeventReceipt> wait(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout);

  // From any thread while the monitor exists: ends the current wait and every later one with
  // `Woken`.
  void wake() const noexcept;

 private:
  UeventMonitor(UniqueFd socket, UniqueFd wake) noexcept : socket_(std::move(socket)), wake_(std::move(wake)) {}
  SystemResult<UeventReceipt> receive(std::span<std::uint8_t> buffer);
  SystemResult<UeventReceipt> drop_queued();

  UniqueFd socket_;
  UniqueFd wake_;
};

}  // namespace zelkor::platform
