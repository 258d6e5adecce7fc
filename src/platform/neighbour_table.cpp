#include "platform/neighbour_table.hpp"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/netlink_receive.hpp"
#include "platform/unique_fd.hpp"

namespace zelkor::platform {
namespace {

constexpr auto read_limit = std::chrono::seconds(2);
// The kernel fills a dump datagram up to 32 KiB at most, whatever the reader offers.
constexpr std::size_t datagram_capacity = 32768;

}  // namespace

SystemResult<NeighbourDump> read_neighbour_table() {
  const auto deadline = std::chrono::steady_clock::now() + read_limit;
  const UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket) return fail_last();

  // Each call has its own socket, so the sequence number only has to differ from stray traffic.
  const auto sequence = static_cast<std::uint32_t>(deadline.time_since_epoch().count());
  struct {
    nlmsghdr header;
    ndmsg body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETNEIGH;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  request.body.ndm_family = AF_INET;
  static_assert(sizeof request == sizeof(nlmsghdr) + sizeof(ndmsg));

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  const ssize_t sent =
      ::sendto(socket.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
  if (sent < 0) return fail_last();
  if (static_cast<std::size_t>(sent) != sizeof request) return fail(EIO);

  NeighbourDump dump;
  std::vector<std::uint8_t> buffer(datagram_capacity);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(ETIMEDOUT);
    pollfd ready{socket.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return fail_last();
    if (polled == 0) return fail(ETIMEDOUT);

    NetlinkDatagram datagram;
    const int received = receive_netlink(socket.get(), buffer, datagram);
    if (received < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (received < 0) return fail_last();
    if (!datagram.from_kernel) continue;

    const auto length = datagram.length;
    NeighbourDump part = parse_neighbour_dump(std::span(buffer).first(length), sequence);
    dump.records.insert(dump.records.end(), part.records.begin(), part.records.end());
    if (datagram.truncated) {
      dump.status = DumpStatus::Malformed;
      return dump;
    }
    if (part.status != DumpStatus::Incomplete) {
      dump.status = part.status;
      dump.error = part.error;
      return dump;
    }
  }
}

}  // namespace zelkor::platform
