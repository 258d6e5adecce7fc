#include "platform/neighbour_table.hpp"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <utility>

namespace zelkor::platform {
namespace {

constexpr std::size_t align(std::size_t length) {
  return (length + NLMSG_ALIGNTO - 1) & ~std::size_t{NLMSG_ALIGNTO - 1};
}

// The kernel's errno values lie in 1..4095; anything else in an error field is garbage.
constexpr int max_errno = 4095;

static_assert(NLA_ALIGNTO == NLMSG_ALIGNTO);
static_assert(align(sizeof(nlmsghdr)) == sizeof(nlmsghdr));
static_assert(align(sizeof(ndmsg)) == sizeof(ndmsg));

// The caller has checked that sizeof(T) bytes lie at `offset`.
template <class T>
T load(std::span<const std::uint8_t> bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

template <std::size_t N>
bool copy_address(std::span<const std::uint8_t> payload, std::array<std::uint8_t, N>& to, std::uint8_t& length) {
  if (payload.size() > N) return false;
  to = {};
  std::copy(payload.begin(), payload.end(), to.begin());
  length = static_cast<std::uint8_t>(payload.size());
  return true;
}

bool read_attributes(std::span<const std::uint8_t> attributes, NeighbourRecord& record) {
  std::size_t offset = 0;
  while (offset < attributes.size()) {
    const std::size_t left = attributes.size() - offset;
    if (left < sizeof(nlattr)) return false;
    const auto header = load<nlattr>(attributes, offset);
    if (header.nla_len < sizeof(nlattr) || header.nla_len > left) return false;
    const auto payload = attributes.subspan(offset + sizeof(nlattr), header.nla_len - sizeof(nlattr));
    // The top bits of the type are the nested and byte-order flags, not part of the type.
    switch (header.nla_type & NLA_TYPE_MASK) {
      case NDA_DST:
        if (!copy_address(payload, record.destination, record.destination_length)) return false;
        break;
      case NDA_LLADDR:
        if (!copy_address(payload, record.link_address, record.link_address_length)) return false;
        break;
      default:
        break;
    }
    // The last attribute's padding may be cut off by the message's end.
    offset += std::min(align(header.nla_len), left);
  }
  return true;
}

std::optional<NeighbourRecord> read_record(std::span<const std::uint8_t> payload) {
  if (payload.size() < sizeof(ndmsg)) return std::nullopt;
  const auto header = load<ndmsg>(payload, 0);
  NeighbourRecord record;
  record.family = header.ndm_family;
  record.ifindex = header.ndm_ifindex;
  record.state = header.ndm_state;
  if (!read_attributes(payload.subspan(sizeof(ndmsg)), record)) return std::nullopt;
  return record;
}

// NLMSG_DONE and NLMSG_ERROR carry the request's outcome as a negated errno, 0 for success.
// NLMSG_DONE of old kernels carries nothing at all.
void finish(NeighbourDump& dump, std::span<const std::uint8_t> payload, bool code_required) {
  if (payload.empty() && !code_required) {
    dump.status = DumpStatus::done;
    return;
  }
  if (payload.size() < sizeof(int)) {
    dump.status = DumpStatus::malformed;
    return;
  }
  const int code = load<int>(payload, 0);
  if (code == 0) {
    dump.status = DumpStatus::done;
  } else if (code < 0 && code >= -max_errno) {
    dump.status = DumpStatus::kernel_error;
    dump.error = -code;
  } else {
    dump.status = DumpStatus::malformed;
  }
}

class Socket {
 public:
  explicit Socket(int fd) noexcept : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

constexpr auto read_limit = std::chrono::seconds(2);
// The kernel fills a dump datagram up to 32 KiB at most, whatever the reader offers.
constexpr std::size_t datagram_capacity = 32768;

NeighbourDump failure(std::vector<NeighbourRecord> records, int error) {
  return {std::move(records), DumpStatus::system_error, error};
}

}  // namespace

NeighbourDump parse_neighbour_dump(std::span<const std::uint8_t> bytes, std::optional<std::uint32_t> sequence) {
  NeighbourDump dump;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t left = bytes.size() - offset;
    if (left < sizeof(nlmsghdr)) {
      dump.status = DumpStatus::malformed;
      return dump;
    }
    const auto header = load<nlmsghdr>(bytes, offset);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > left) {
      dump.status = DumpStatus::malformed;
      return dump;
    }
    const auto payload = bytes.subspan(offset + sizeof(nlmsghdr), header.nlmsg_len - sizeof(nlmsghdr));
    offset += std::min(align(header.nlmsg_len), left);
    if (sequence && header.nlmsg_seq != *sequence) continue;
    switch (header.nlmsg_type) {
      case RTM_NEWNEIGH:
        if (auto record = read_record(payload)) dump.records.push_back(*record);
        break;
      case NLMSG_DONE:
        finish(dump, payload, false);
        return dump;
      case NLMSG_ERROR:
        finish(dump, payload, true);
        return dump;
      default:
        break;
    }
  }
  return dump;
}

NeighbourDump read_neighbour_table() {
  const auto deadline = std::chrono::steady_clock::now() + read_limit;
  const Socket socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (socket.get() < 0) return failure({}, errno);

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
  if (sent < 0) return failure({}, errno);
  if (static_cast<std::size_t>(sent) != sizeof request) return failure({}, EIO);

  std::vector<NeighbourRecord> records;
  std::vector<std::uint8_t> buffer(datagram_capacity);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return failure(std::move(records), ETIMEDOUT);
    pollfd ready{socket.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return failure(std::move(records), errno);
    if (polled == 0) return failure(std::move(records), ETIMEDOUT);

    sockaddr_nl sender{};
    iovec data{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    const ssize_t received = ::recvmsg(socket.get(), &message, MSG_DONTWAIT);
    if (received < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (received < 0) return failure(std::move(records), errno);
    if (message.msg_namelen < sizeof sender || sender.nl_family != AF_NETLINK || sender.nl_pid != 0) continue;

    const auto length = std::min(static_cast<std::size_t>(received), buffer.size());
    NeighbourDump part = parse_neighbour_dump(std::span(buffer).first(length), sequence);
    records.insert(records.end(), part.records.begin(), part.records.end());
    if (message.msg_flags & MSG_TRUNC) return {std::move(records), DumpStatus::malformed, 0};
    if (part.status != DumpStatus::incomplete) return {std::move(records), part.status, part.error};
  }
}

}  // namespace zelkor::platform
