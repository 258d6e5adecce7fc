#pragma once
// One datagram from a netlink socket, read without waiting, with what its callers check: who
// sent it and whether it fitted.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zelkor::platform {

struct NetlinkDatagram {
  std::size_t length = 0;    // bytes in the buffer
  bool from_kernel = false;  // sender port 0; privileged processes can send too
  bool truncated = false;    // the datagram was longer than the buffer
};

// recvmsg with MSG_DONTWAIT; -1 with errno set on failure (EAGAIN when nothing is queued).
// The caller decides what EINTR, EAGAIN and ENOBUFS mean to it.
int receive_netlink(int fd, std::span<std::uint8_t> buffer, NetlinkDatagram& datagram) noexcept;

}  // namespace zelkor::platform
