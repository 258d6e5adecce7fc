// The rtnetlink neighbour dump reader on replies built here byte by byte, the ARP entry filters,
// and a read of the real table (inside a test namespace, against the entries the Python side added).

#include "platform/neighbour_table.hpp"

#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tcp/arp_cache.hpp"
#include "support/test_process.hpp"

namespace zelkor::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <class T>
void put(Bytes& bytes, T value) {
  const auto at = bytes.size();
  bytes.resize(at + sizeof value);
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

void pad(Bytes& bytes) { bytes.resize((bytes.size() + 3) & ~std::size_t{3}); }

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes attribute(std::uint16_t type, const Bytes& payload) {
  Bytes bytes;
  put<std::uint16_t>(bytes, static_cast<std::uint16_t>(sizeof(nlattr) + payload.size()));
  put<std::uint16_t>(bytes, type);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  pad(bytes);
  return bytes;
}

// A netlink message as the kernel pads it; `stated` replaces the length in its header.
Bytes message(std::uint16_t type, std::uint32_t sequence, const Bytes& payload,
              std::optional<std::uint32_t> stated = std::nullopt) {
  Bytes bytes;
  put<std::uint32_t>(bytes, stated.value_or(static_cast<std::uint32_t>(sizeof(nlmsghdr) + payload.size())));
  put<std::uint16_t>(bytes, type);
  put<std::uint16_t>(bytes, NLM_F_MULTI);
  put<std::uint32_t>(bytes, sequence);
  put<std::uint32_t>(bytes, 0);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  pad(bytes);
  return bytes;
}

Bytes ndmsg_bytes(std::uint8_t family, std::int32_t ifindex, std::uint16_t state) {
  Bytes bytes;
  put<std::uint8_t>(bytes, family);
  put<std::uint8_t>(bytes, 0);
  put<std::uint16_t>(bytes, 0);
  put<std::int32_t>(bytes, ifindex);
  put<std::uint16_t>(bytes, state);
  put<std::uint8_t>(bytes, 0);
  put<std::uint8_t>(bytes, RTN_UNICAST);
  return bytes;
}

constexpr std::uint32_t kSequence = 7;

Bytes neighbour(std::int32_t ifindex, std::uint16_t state, const Bytes& attributes, std::uint8_t family = AF_INET,
                std::uint32_t sequence = kSequence) {
  return message(RTM_NEWNEIGH, sequence, join({ndmsg_bytes(family, ifindex, state), attributes}));
}

Bytes code_message(std::uint16_t type, int code, std::uint32_t sequence = kSequence) {
  Bytes payload;
  put<int>(payload, code);
  if (type == NLMSG_ERROR) payload.resize(payload.size() + sizeof(nlmsghdr));  // the request's header
  return message(type, sequence, payload);
}

Bytes done(std::uint32_t sequence = kSequence) { return code_message(NLMSG_DONE, 0, sequence); }

const Bytes kIp9{198, 18, 0, 9};
const Bytes kIp10{198, 18, 0, 10};
const Bytes kMac9{0x00, 0x1a, 0x2b, 0x0c, 0x4d, 0x5e};
const Bytes kMac10{0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
const Bytes kCacheInfo(16, 0xee);

NeighbourRecord record(std::int32_t ifindex, std::uint16_t state, const Bytes& destination, const Bytes& link,
                       std::uint8_t family = AF_INET) {
  NeighbourRecord r;
  r.family = family;
  r.ifindex = ifindex;
  r.state = state;
  r.destination_length = static_cast<std::uint8_t>(destination.size());
  std::copy(destination.begin(), destination.end(), r.destination.begin());
  r.link_address_length = static_cast<std::uint8_t>(link.size());
  std::copy(link.begin(), link.end(), r.link_address.begin());
  return r;
}

// Parses a copy in a heap block of exactly the data's size, so AddressSanitizer sees any read past it.
NeighbourDump parse(const Bytes& bytes, std::optional<std::uint32_t> sequence = std::nullopt) {
  const auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  return parse_neighbour_dump(std::span<const std::uint8_t>(copy.get(), bytes.size()), sequence);
}

// What `ip neigh` shows of a reachable, a permanent, an incomplete and a duplicated entry.
struct ValidDump {
  std::vector<Bytes> messages{
      neighbour(2, NUD_REACHABLE,
                join({attribute(NDA_DST, kIp9), attribute(NDA_LLADDR, kMac9), attribute(NDA_CACHEINFO, kCacheInfo)})),
      neighbour(2, NUD_PERMANENT, join({attribute(NDA_DST, kIp10), attribute(NDA_LLADDR, kMac10)})),
      neighbour(2, NUD_INCOMPLETE, join({attribute(NDA_DST, {198, 18, 0, 11}), attribute(NDA_PROBES, {3, 0, 0, 0})})),
      neighbour(3, NUD_STALE, join({attribute(NDA_DST, kIp9), attribute(NDA_LLADDR, kMac10)})),
      done(),
  };
  std::vector<NeighbourRecord> records{
      record(2, NUD_REACHABLE, kIp9, kMac9),
      record(2, NUD_PERMANENT, kIp10, kMac10),
      record(2, NUD_INCOMPLETE, {198, 18, 0, 11}, {}),
      record(3, NUD_STALE, kIp9, kMac10),
  };
};

TEST(NeighbourDumpTest, ValidDumpGivesEveryRecordInOrder) {
  const ValidDump dump;
  Bytes bytes;
  for (const Bytes& m : dump.messages) bytes = join({bytes, m});
  for (const auto sequence : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{kSequence}}) {
    const NeighbourDump parsed = parse(bytes, sequence);
    EXPECT_EQ(parsed.status, DumpStatus::Done);
    EXPECT_EQ(parsed.error, 0);
    EXPECT_EQ(parsed.records, dump.records);
  }
}

// A cut between messages leaves the dump unfinished; a cut inside one is malformed. Either way the
// records of the messages before the cut are kept and nothing of the cut message is.
TEST(NeighbourDumpTest, TruncatedAtEveryOffset) {
  const ValidDump dump;
  Bytes bytes;
  std::vector<std::size_t> ends;
  for (const Bytes& m : dump.messages) {
    bytes = join({bytes, m});
    ends.push_back(bytes.size());
  }
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const NeighbourDump parsed = parse(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
    std::size_t whole = 0;
    while (ends[whole] <= cut) ++whole;
    const bool boundary = cut == (whole == 0 ? 0 : ends[whole - 1]);
    EXPECT_EQ(parsed.status, boundary ? DumpStatus::Incomplete : DumpStatus::Malformed);
    EXPECT_EQ(parsed.records, std::vector<NeighbourRecord>(dump.records.begin(),
                                                           dump.records.begin() + static_cast<std::ptrdiff_t>(whole)));
  }
}

// One RTM_NEWNEIGH message, then a good record and NLMSG_DONE: whatever the message holds, the
// walk must go on to the good record.
struct RecordCase {
  const char* name;
  Bytes message;
  std::optional<NeighbourRecord> expected;  // absent: the message is left out
};

// The message's header states `length`; its bytes stay as they are.
Bytes stating(Bytes bytes, std::uint32_t length) {
  std::memcpy(bytes.data(), &length, sizeof length);
  return bytes;
}

Bytes cut_to(Bytes bytes, std::uint32_t length) {
  bytes.resize(length);
  return stating(std::move(bytes), length);
}

class NeighbourRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(NeighbourRecordTest, ReadsOrLeavesOutTheRecordAndGoesOn) {
  const Bytes after = neighbour(5, NUD_PERMANENT, join({attribute(NDA_DST, kIp10), attribute(NDA_LLADDR, kMac10)}));
  const NeighbourDump parsed = parse(join({GetParam().message, after, done()}));
  std::vector<NeighbourRecord> expected;
  if (GetParam().expected) expected.push_back(*GetParam().expected);
  expected.push_back(record(5, NUD_PERMANENT, kIp10, kMac10));
  EXPECT_EQ(parsed.status, DumpStatus::Done);
  EXPECT_EQ(parsed.records, expected);
}

const Bytes kIp6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x17};

INSTANTIATE_TEST_SUITE_P(
    Cases, NeighbourRecordTest,
    ::testing::Values(
        RecordCase{
            "ipv6_family_reported_as_sent",
            neighbour(2, NUD_REACHABLE, join({attribute(NDA_DST, kIp6), attribute(NDA_LLADDR, kMac9)}), AF_INET6),
            record(2, NUD_REACHABLE, kIp6, kMac9, AF_INET6)},
        RecordCase{"unknown_attributes_skipped",
                   neighbour(2, NUD_STALE,
                             join({attribute(0x7fff, {1, 2, 3}), attribute(NDA_DST, kIp9), attribute(99, {}),
                                   attribute(NDA_LLADDR, kMac9), attribute(NDA_CACHEINFO, kCacheInfo)})),
                   record(2, NUD_STALE, kIp9, kMac9)},
        RecordCase{"type_flags_masked",
                   neighbour(2, NUD_STALE,
                             join({attribute(NDA_DST | NLA_F_NET_BYTEORDER, kIp9),
                                   attribute(NDA_LLADDR | NLA_F_NESTED, kMac9)})),
                   record(2, NUD_STALE, kIp9, kMac9)},
        RecordCase{"odd_link_address_then_destination",
                   neighbour(2, NUD_STALE, join({attribute(NDA_LLADDR, {1, 2, 3, 4, 5}), attribute(NDA_DST, kIp9)})),
                   record(2, NUD_STALE, kIp9, {1, 2, 3, 4, 5})},
        RecordCase{"odd_link_address_last_without_padding",
                   stating(neighbour(2, NUD_STALE,
                                     join({attribute(NDA_DST, kIp9), attribute(NDA_LLADDR, {1, 2, 3, 4, 5, 6, 7})})),
                           16 + 12 + 8 + 4 + 7),
                   record(2, NUD_STALE, kIp9, {1, 2, 3, 4, 5, 6, 7})},
        RecordCase{"longest_link_address", neighbour(2, NUD_NOARP, attribute(NDA_LLADDR, Bytes(32, 0xab))),
                   record(2, NUD_NOARP, {}, Bytes(32, 0xab))},
        RecordCase{"no_attributes", neighbour(4, NUD_FAILED, {}), record(4, NUD_FAILED, {}, {})},
        RecordCase{"repeated_attribute_last_wins",
                   neighbour(2, NUD_STALE, join({attribute(NDA_LLADDR, kMac9), attribute(NDA_LLADDR, {9, 9})})),
                   record(2, NUD_STALE, {}, {9, 9})},
        RecordCase{"link_address_too_long", neighbour(2, NUD_STALE, attribute(NDA_LLADDR, Bytes(33, 1))), std::nullopt},
        RecordCase{"destination_too_long", neighbour(2, NUD_STALE, attribute(NDA_DST, Bytes(17, 1))), std::nullopt},
        RecordCase{"shorter_than_ndmsg", message(RTM_NEWNEIGH, kSequence, Bytes(8, 0)), std::nullopt},
        RecordCase{"attribute_past_message_end",
                   cut_to(neighbour(2, NUD_STALE, join({attribute(NDA_DST, kIp9), attribute(NDA_LLADDR, kMac9)})),
                          16 + 12 + 8 + 4 + 4),
                   std::nullopt},
        RecordCase{"attribute_length_below_header",
                   neighbour(2, NUD_STALE, join({attribute(NDA_DST, kIp9), Bytes{2, 0, NDA_LLADDR, 0}})), std::nullopt},
        RecordCase{"attribute_length_zero", neighbour(2, NUD_STALE, Bytes{0, 0, NDA_DST, 0}), std::nullopt},
        RecordCase{
            "remnant_after_attributes",
            stating(neighbour(2, NUD_STALE, join({attribute(NDA_DST, kIp9), Bytes{1, 2, 0, 0}})), 16 + 12 + 8 + 2),
            std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The walk as a whole: how it ends and how many records it keeps.
struct WalkCase {
  const char* name;
  Bytes bytes;
  DumpStatus status;
  int error;
  std::size_t records;
  std::optional<std::uint32_t> sequence = std::nullopt;
};

class NeighbourWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(NeighbourWalkTest, EndsAsExpected) {
  const NeighbourDump parsed = parse(GetParam().bytes, GetParam().sequence);
  EXPECT_EQ(parsed.status, GetParam().status);
  EXPECT_EQ(parsed.error, GetParam().error);
  EXPECT_EQ(parsed.records.size(), GetParam().records);
}

const Bytes kGood = neighbour(2, NUD_PERMANENT, join({attribute(NDA_DST, kIp9), attribute(NDA_LLADDR, kMac9)}));

Bytes header_only(std::uint32_t stated) { return message(RTM_NEWNEIGH, kSequence, {}, stated); }

Bytes short_payload(std::uint16_t type, std::size_t bytes) { return message(type, kSequence, Bytes(bytes, 0)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, NeighbourWalkTest,
    ::testing::Values(
        WalkCase{"empty", {}, DumpStatus::Incomplete, 0, 0},
        WalkCase{"no_done_yet", join({kGood, kGood}), DumpStatus::Incomplete, 0, 2},
        WalkCase{"length_below_header", join({kGood, header_only(15), done()}), DumpStatus::Malformed, 0, 1},
        WalkCase{"length_zero", join({kGood, header_only(0), done()}), DumpStatus::Malformed, 0, 1},
        WalkCase{"length_past_data", join({kGood, header_only(64)}), DumpStatus::Malformed, 0, 1},
        WalkCase{"length_maximal", join({kGood, header_only(0xffffffff), done()}), DumpStatus::Malformed, 0, 1},
        WalkCase{"remnant_shorter_than_header", join({kGood, Bytes(8, 0)}), DumpStatus::Malformed, 0, 1},
        WalkCase{"kernel_error", join({kGood, code_message(NLMSG_ERROR, -EPERM)}), DumpStatus::KernelError, EPERM, 1},
        WalkCase{"acknowledgement", join({kGood, code_message(NLMSG_ERROR, 0)}), DumpStatus::Done, 0, 1},
        WalkCase{"error_without_code", join({kGood, short_payload(NLMSG_ERROR, 0)}), DumpStatus::Malformed, 0, 1},
        WalkCase{"error_code_cut", join({kGood, short_payload(NLMSG_ERROR, 2)}), DumpStatus::Malformed, 0, 1},
        WalkCase{"error_code_positive", code_message(NLMSG_ERROR, 5), DumpStatus::Malformed, 0, 0},
        WalkCase{"error_code_beyond_errno", code_message(NLMSG_ERROR, -4096), DumpStatus::Malformed, 0, 0},
        WalkCase{"error_code_int_min", code_message(NLMSG_ERROR, INT_MIN), DumpStatus::Malformed, 0, 0},
        WalkCase{"largest_errno", code_message(NLMSG_ERROR, -4095), DumpStatus::KernelError, 4095, 0},
        WalkCase{"done_with_error", join({kGood, code_message(NLMSG_DONE, -EINTR)}), DumpStatus::KernelError, EINTR,
                 1},
        WalkCase{"done_without_code", join({kGood, short_payload(NLMSG_DONE, 0)}), DumpStatus::Done, 0, 1},
        WalkCase{"done_code_cut", join({kGood, short_payload(NLMSG_DONE, 3)}), DumpStatus::Malformed, 0, 1},
        WalkCase{"nothing_read_after_done", join({kGood, done(), kGood, header_only(3)}), DumpStatus::Done, 0, 1},
        WalkCase{"other_types_passed_over",
                 join({short_payload(NLMSG_NOOP, 4), kGood, short_payload(RTM_NEWROUTE, 12), kGood, done()}),
                 DumpStatus::Done, 0, 2},
        WalkCase{"other_sequence_passed_over",
                 join({neighbour(2, NUD_STALE, attribute(NDA_DST, kIp9), AF_INET, 8), done(8), kGood, done()}),
                 DumpStatus::Done, 0, 1, kSequence},
        WalkCase{"any_sequence_without_one_given",
                 join({neighbour(2, NUD_STALE, attribute(NDA_DST, kIp9), AF_INET, 8), done(8), kGood, done()}),
                 DumpStatus::Done, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A netlink dump of this namespace's table: nothing goes on the network.
TEST(NeighbourTableTest, ReadsThisNamespacesTable) {
  const auto dump = read_neighbour_table();
  ASSERT_TRUE(dump) << dump.error().message();
  EXPECT_EQ(dump->status, DumpStatus::Done) << "error " << dump->error;
  for (const NeighbourRecord& r : dump->records) EXPECT_EQ(r.family, AF_INET);
}

}  // namespace
}  // namespace zelkor::platform

namespace zelkor::tcp {
namespace {

using net::Ipv4Address;
using platform::NeighbourRecord;

NeighbourRecord neighbour(std::initializer_list<std::uint8_t> ip, std::initializer_list<std::uint8_t> mac,
                          std::uint8_t family = AF_INET, std::int32_t ifindex = 2) {
  NeighbourRecord r;
  r.family = family;
  r.ifindex = ifindex;
  r.state = NUD_REACHABLE;
  r.destination_length = static_cast<std::uint8_t>(ip.size());
  std::copy(ip.begin(), ip.end(), r.destination.begin());
  r.link_address_length = static_cast<std::uint8_t>(mac.size());
  std::copy(mac.begin(), mac.end(), r.link_address.begin());
  return r;
}

struct FilterCase {
  const char* name;
  NeighbourRecord record;
  bool kept;
};

class ArpEntriesTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ArpEntriesTest, KeepsOnlyUsableUnicastNeighbours) {
  const NeighbourRecord& r = GetParam().record;
  const std::vector<ArpEntry> entries = arp_entries(std::span(&r, 1));
  if (!GetParam().kept) {
    EXPECT_TRUE(entries.empty());
    return;
  }
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].address,
            Ipv4Address::from_bytes({r.destination[0], r.destination[1], r.destination[2], r.destination[3]}));
  EXPECT_TRUE(std::equal(entries[0].mac.begin(), entries[0].mac.end(), r.link_address.begin()));
}

constexpr std::initializer_list<std::uint8_t> kMac = {0x00, 0x1a, 0x2b, 0x0c, 0x4d, 0x5e};

INSTANTIATE_TEST_SUITE_P(
    Cases, ArpEntriesTest,
    ::testing::Values(
        FilterCase{"unicast", neighbour({192, 168, 1, 20}, kMac), true},
        FilterCase{"network_address", neighbour({10, 0, 0, 0}, kMac), true},
        FilterCase{"below_multicast", neighbour({223, 255, 255, 254}, kMac), true},
        FilterCase{"above_multicast", neighbour({240, 0, 0, 1}, kMac), true},
        FilterCase{"local_admin_mac", neighbour({192, 168, 1, 21}, {0x02, 0, 0, 0, 0, 1}), true},
        FilterCase{"ipv6", neighbour({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, kMac, AF_INET6),
                   false},
        FilterCase{"ipv4_family_long_destination",
                   neighbour({192, 168, 1, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kMac), false},
        FilterCase{"ipv4_address_under_ipv6_family", neighbour({192, 168, 1, 20}, kMac, AF_INET6), false},
        FilterCase{"no_destination", neighbour({}, kMac), false},
        FilterCase{"incomplete", neighbour({192, 168, 1, 20}, {}), false},
        FilterCase{"short_link_address", neighbour({192, 168, 1, 20}, {0x00, 0x1a, 0x2b, 0x0c, 0x4d}), false},
        FilterCase{"long_link_address", neighbour({192, 168, 1, 20}, {0x00, 0x1a, 0x2b, 0x0c, 0x4d, 0x5e, 0x6f}),
                   false},
        FilterCase{"loopback", neighbour({127, 0, 0, 1}, kMac), false},
        FilterCase{"loopback_range", neighbour({127, 255, 0, 9}, kMac), false},
        FilterCase{"broadcast", neighbour({192, 168, 1, 255}, kMac), false},
        FilterCase{"mdns_group", neighbour({224, 0, 0, 251}, kMac), false},
        FilterCase{"ssdp_group", neighbour({239, 255, 255, 250}, kMac), false},
        FilterCase{"zero_mac", neighbour({192, 168, 1, 20}, {0, 0, 0, 0, 0, 0}), false},
        FilterCase{"multicast_mac", neighbour({192, 168, 1, 20}, {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}), false},
        FilterCase{"group_bit_mac", neighbour({192, 168, 1, 20}, {0x03, 0x1a, 0x2b, 0x0c, 0x4d, 0x5e}), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArpEntriesOrderTest, RecordOrderAndDuplicatesKept) {
  const std::vector<NeighbourRecord> records{
      neighbour({192, 168, 1, 30}, {0, 0, 0, 0, 0, 3}, AF_INET, 3),
      neighbour({192, 168, 1, 255}, kMac),
      neighbour({192, 168, 1, 10}, {0, 0, 0, 0, 0, 1}, AF_INET, 2),
      neighbour({192, 168, 1, 20}, {}),
      neighbour({192, 168, 1, 10}, {0, 0, 0, 0, 0, 2}, AF_INET, 4),
  };
  const std::vector<ArpEntry> expected{
      {Ipv4Address::from_bytes({192, 168, 1, 30}), {0, 0, 0, 0, 0, 3}},
      {Ipv4Address::from_bytes({192, 168, 1, 10}), {0, 0, 0, 0, 0, 1}},
      {Ipv4Address::from_bytes({192, 168, 1, 10}), {0, 0, 0, 0, 0, 2}},
  };
  EXPECT_EQ(arp_entries(records), expected);
}

// "198.18.0.9 00:1a:2b:0c:4d:5e,198.18.0.11 -": address and MAC ("-" for none) of each entry.
std::vector<std::string> split_entries(const char* text) {
  std::vector<std::string> entries;
  std::stringstream stream(text);
  for (std::string entry; std::getline(stream, entry, ',');) entries.push_back(entry);
  return entries;
}


// Run by tests/python/test_arp_cache_netns.py inside its namespace, with the entries `ip neigh`
// lists there, in its (the kernel's) order, and those of them the reader must keep.
TEST(ArpCacheNamespaceTest, SeesTheKernelsEntriesInItsOrder) {
  const char* listed = std::getenv("ZELKOR_NEIGHBOURS_LISTED");
  const char* kept = std::getenv("ZELKOR_NEIGHBOURS_KEPT");
  if (listed == nullptr || kept == nullptr) GTEST_SKIP() << "runs only inside the Python test's namespace";
  ASSERT_TRUE(testing::in_harness_namespace()) << "refusing to run in the machine's own network namespace";

  const auto table = platform::read_neighbour_table();
  ASSERT_TRUE(table) << table.error().message();
  const platform::NeighbourDump& dump = *table;
  ASSERT_EQ(dump.status, platform::DumpStatus::Done) << "error " << dump.error;
  std::vector<std::string> read;
  for (const NeighbourRecord& r : dump.records) {
    ASSERT_EQ(r.destination_length, 4u);
    net::MacAddress mac;
    std::copy_n(r.link_address.begin(), mac.size(), mac.begin());
    read.push_back(
        to_string(Ipv4Address::from_bytes({r.destination[0], r.destination[1], r.destination[2], r.destination[3]})) +
        " " + (r.link_address_length == 6 ? net::format_mac(mac) : "-"));
  }
  EXPECT_EQ(read, split_entries(listed));

  std::vector<std::string> entries;
  for (const ArpEntry& entry : read_arp_cache())
    entries.push_back(to_string(entry.address) + " " + net::format_mac(entry.mac));
  EXPECT_EQ(entries, split_entries(kept));
}

}  // namespace
}  // namespace zelkor::tcp
