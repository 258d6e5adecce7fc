#include "platform/uevent_monitor.hpp"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "platform/netlink_receive.hpp"

namespace zelkor::platform {
namespace {

// Room for a few thousand uevents. SO_RCVBUFFORCE needs CAP_NET_ADMIN; without it SO_RCVBUF is
// cut to net.core.rmem_max, and should even that fail, the default buffer stays and losses are
// read again like any other.
constexpr int kReceiveBuffer = 4 * 1024 * 1024;

// More datagrams than the raised buffer holds: dropping what is queued after a loss ends even
// while the kernel keeps sending.
constexpr int kMaxDropped = 65536;

void raise_receive_buffer(int fd) noexcept {
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) == 0) return;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
}

}  // namespace

SystemResult<UeventMonitor> UeventMonitor::open() {
  UniqueFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
  if (!socket) return fail_last();
  raise_receive_buffer(socket.get());
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = 1;  // the kernel's own broadcast; udev relays to group 2
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail_last();
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return fail_last();
  return UeventMonitor(std::move(socket), std::move(wake));
}

SystemResult<UeventReceipt> UeventMonitor::wait(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) {
  std::array<pollfd, 2> ready{{{wake_.get(), POLLIN, 0}, {socket_.get(), POLLIN, 0}}};
  const auto milliseconds =
      std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, std::numeric_limits<int>::max());
  const int polled = ::poll(ready.data(), ready.size(), static_cast<int>(milliseconds));
  if (polled < 0 && errno == EINTR) return UeventReceipt{};
  if (polled < 0) return fail_last();
  if (ready[0].revents != 0) return UeventReceipt{UeventWait::Woken};
  if (ready[1].revents == 0) return UeventReceipt{};
  // A loss shows as POLLERR; recvmsg reports it.
  return receive(buffer);
}

void UeventMonitor::wake() const noexcept {
  const std::uint64_t one = 1;
  // Fails only when the counter is full, and then the descriptor is readable anyway.
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

SystemResult<UeventReceipt> UeventMonitor::receive(std::span<std::uint8_t> buffer) {
  for (;;) {
    NetlinkDatagram datagram;
    const int received = receive_netlink(socket_.get(), buffer, datagram);
    if (received < 0 && errno == EINTR) continue;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return UeventReceipt{};
    if (received < 0 && errno == ENOBUFS) return drop_queued();
    if (received < 0) return fail_last();
    // Privileged processes may send to the group too; only the kernel (port 0) is believed.
    if (!datagram.from_kernel) return UeventReceipt{};
    if (datagram.truncated) return drop_queued();
    return UeventReceipt{UeventWait::Message, datagram.length};
  }
}

SystemResult<UeventReceipt> UeventMonitor::drop_queued() {
  std::array<std::uint8_t, 1> discard;
  for (int dropped = 0; dropped < kMaxDropped;) {
    const ssize_t received = ::recv(socket_.get(), discard.data(), discard.size(), MSG_DONTWAIT | MSG_TRUNC);
    // A further loss while dropping is covered by the same read-again.
    if (received >= 0 || errno == ENOBUFS) {
      ++dropped;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return fail_last();
  }
  return UeventReceipt{UeventWait::Lost};
}

}  // namespace zelkor::platform
