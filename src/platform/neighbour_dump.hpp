#pragma once
// A pure reader of the kernel's rtnetlink neighbour-dump replies, fit to run on fixtures and
// under a fuzzer; platform/neighbour_table.hpp does the exchange that fetches one dump.
//
// Clang builds this file for fuzzing, and libstdc++ 12's <expected> is empty under clang 14, so
// a parse carries its outcome in a status field.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zelkor::platform {

// One RTM_NEWNEIGH record as the kernel sent it. An absent attribute has length 0 (the kernel
// leaves out NDA_LLADDR for entries without a link address, such as INCOMPLETE and FAILED ones);
// bytes past an attribute's length are zero.
struct NeighbourRecord {
  std::uint8_t family = 0;  // ndm_family
  std::int32_t ifindex = 0;
  std::uint16_t state = 0;  // NUD_* bits
  std::uint8_t destination_length = 0;
  std::array<std::uint8_t, 16> destination{};  // NDA_DST, network order
  std::uint8_t link_address_length = 0;
  std::array<std::uint8_t, 32> link_address{};  // NDA_LLADDR; the kernel's MAX_ADDR_LEN

  friend bool operator==(const NeighbourRecord&, const NeighbourRecord&) = default;
};

enum class DumpStatus : std::uint8_t {
  Incomplete,   // the data ended between two messages before the dump's end
  Done,         // NLMSG_DONE, or an acknowledgement
  KernelError,  // the kernel ended the dump with an error; `error` holds its errno
  Malformed,    // a message header did not fit the data; the walk stopped there
};

struct NeighbourDump {
  std::vector<NeighbourRecord> records;  // kernel order
  DumpStatus status = DumpStatus::Incomplete;
  int error = 0;
};

// Walks the netlink messages of `bytes` (one datagram, or several back to back): RTM_NEWNEIGH
// records are collected, NLMSG_DONE and NLMSG_ERROR end the walk, other types are passed over.
// With `sequence`, messages carrying another sequence number are passed over too. A record whose
// fixed part or attributes do not fit its message, or whose address is longer than the record
// holds, is left out; the walk goes on after it. Reads nothing outside `bytes`.
NeighbourDump parse_neighbour_dump(std::span<const std::uint8_t> bytes,
                                   std::optional<std::uint32_t> sequence = std::nullopt);

}  // namespace zelkor::platform
