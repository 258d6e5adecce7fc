#include "platform/netlink_receive.hpp"

#include <linux/netlink.h>
#include <sys/socket.h>

#include <algorithm>

namespace zelkor::platform {

int receive_netlink(int fd, std::span<std::uint8_t> buffer, NetlinkDatagram& datagram) noexcept {
  sockaddr_nl sender{};
  iovec data{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_name = &sender;
  message.msg_namelen = sizeof sender;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  const ssize_t received = ::recvmsg(fd, &message, MSG_DONTWAIT);
  if (received < 0) return -1;
  datagram.length = std::min(static_cast<std::size_t>(received), buffer.size());
  datagram.from_kernel =
      message.msg_namelen >= sizeof sender && sender.nl_family == AF_NETLINK && sender.nl_pid == 0;
  datagram.truncated = (message.msg_flags & MSG_TRUNC) != 0;
  return 0;
}

}  // namespace zelkor::platform
