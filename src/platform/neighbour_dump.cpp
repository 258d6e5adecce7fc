#include "platform/neighbour_dump.hpp"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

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
    dump.status = DumpStatus::Done;
    return;
  }
  if (payload.size() < sizeof(int)) {
    dump.status = DumpStatus::Malformed;
    return;
  }
  const int code = load<int>(payload, 0);
  if (code == 0) {
    dump.status = DumpStatus::Done;
  } else if (code < 0 && code >= -max_errno) {
    dump.status = DumpStatus::KernelError;
    dump.error = -code;
  } else {
    dump.status = DumpStatus::Malformed;
  }
}

}  // namespace

NeighbourDump parse_neighbour_dump(std::span<const std::uint8_t> bytes, std::optional<std::uint32_t> sequence) {
  NeighbourDump dump;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t left = bytes.size() - offset;
    if (left < sizeof(nlmsghdr)) {
      dump.status = DumpStatus::Malformed;
      return dump;
    }
    const auto header = load<nlmsghdr>(bytes, offset);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > left) {
      dump.status = DumpStatus::Malformed;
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

}  // namespace zelkor::platform
