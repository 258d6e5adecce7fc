// The pure pieces of the ICMP pre-filter: its wait, its size limit and which replies count.
// Nothing here opens a socket; the sweep itself is tested in a network namespace.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/icmp_datagram.hpp"
#include "net/sweep_sequence.hpp"
#include "tcp/icmp_sweep.hpp"

namespace zelkor::tcp {
namespace {

using namespace net;
using testing::IcmpDatagram;

constexpr Duration kLongest{std::numeric_limits<std::uint64_t>::max(), 999'999'999};

struct WaitCase {
  Duration connect_timeout;
  Duration wait;
};

class IcmpWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(IcmpWaitTest, IsTwiceTheConnectTimeoutAndAtLeast100Ms) {
  EXPECT_EQ(icmp_wait(GetParam().connect_timeout), GetParam().wait);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IcmpWaitTest,
    ::testing::Values(WaitCase{Duration::from_millis(0), Duration::from_millis(100)},
                      WaitCase{Duration::from_millis(20), Duration::from_millis(100)},
                      WaitCase{Duration::from_millis(50), Duration::from_millis(100)},
                      WaitCase{Duration::from_millis(51), Duration::from_millis(102)},
                      WaitCase{Duration::from_millis(500), Duration::from_millis(1000)},
                      // The nanoseconds carry into the seconds.
                      WaitCase{Duration{1, 600'000'000}, Duration{3, 200'000'000}},
                      WaitCase{Duration{std::numeric_limits<std::uint64_t>::max() / 2, 999'999'999},
                               Duration{std::numeric_limits<std::uint64_t>::max(), 999'999'998}},
                      WaitCase{Duration{std::numeric_limits<std::uint64_t>::max() / 2 + 1, 0}, kLongest},
                      WaitCase{kLongest, kLongest}));

struct FitCase {
  std::vector<std::string> subnets;
  bool fits;
};

class IcmpPrefilterFitsTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(IcmpPrefilterFitsTest, CountsEveryIpv4HostUpTo2To20) {
  EXPECT_EQ(icmp_prefilter_fits(parse_subnets(GetParam().subnets).value()), GetParam().fits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IcmpPrefilterFitsTest,
    ::testing::Values(FitCase{{}, true}, FitCase{{"198.18.1.0/24"}, true},
                      // A /12 has 2^20 - 2 hosts and a /31 two more: exactly the limit.
                      FitCase{{"100.0.0.0/12"}, true}, FitCase{{"100.0.0.0/12", "100.200.0.0/31"}, true},
                      FitCase{{"100.0.0.0/12", "100.200.0.0/31", "100.201.0.1/32"}, false},
                      FitCase{{"100.0.0.0/11"}, false}, FitCase{{"100.0.0.0/8"}, false},
                      FitCase{{"0.0.0.0/0"}, false},
                      // The same hosts twice are asked twice.
                      FitCase{{"100.0.0.0/13", "100.0.0.0/13"}, true},
                      FitCase{{"100.0.0.0/13", "100.0.0.0/13", "100.8.0.0/24"}, false},
                      // IPv6 networks add no hosts to ask.
                      FitCase{{"2001:db8::/64", "198.18.1.0/24"}, true}));

std::vector<Ipv4Address> hosts_of(const std::vector<std::string>& subnets) {
  return icmp_host_list(parse_subnets(subnets).value(), std::vector<std::uint16_t>{80}, TargetSet{});
}

Ipv4Address address(const char* text) { return parse_ipv4_address(text).value(); }

std::vector<std::string> texts(const std::vector<Ipv4Address>& hosts) {
  std::vector<std::string> out;
  for (const Ipv4Address host : hosts) out.push_back(to_string(host));
  return out;
}

// One sweep's replies, fed datagrams as its socket would see them.
class IcmpEchoRepliesTest : public ::testing::Test {
 protected:
  static constexpr std::uint16_t kIdentifier = 0x4242;

  static std::vector<std::uint8_t> reply(Ipv4Address source, std::uint16_t sequence,
                                         std::uint16_t identifier = kIdentifier, std::uint8_t type = 0) {
    return IcmpDatagram{.source = source.bytes(), .type = type, .identifier = identifier, .sequence = sequence}
        .bytes();
  }
  static std::vector<std::uint8_t> reply(const char* source, std::uint16_t sequence,
                                         std::uint16_t identifier = kIdentifier, std::uint8_t type = 0) {
    return reply(address(source), sequence, identifier, type);
  }

  static std::vector<std::string> answered(const std::vector<Ipv4Address>& asked,
                                           const std::vector<std::vector<std::uint8_t>>& datagrams) {
    EchoReplies replies(asked, kIdentifier);
    for (const auto& datagram : datagrams) replies.offer(datagram);
    return texts(std::move(replies).take());
  }
};

TEST_F(IcmpEchoRepliesTest, AskedHostsAreListedOnceInTheOrderTheyFirstAnswered) {
  const auto asked = hosts_of({"198.18.5.0/29"});  // .1 to .6, sequence numbers 0 to 5
  EXPECT_EQ(answered(asked, {reply("198.18.5.3", 2), reply("198.18.5.1", 0), reply("198.18.5.3", 2),
                             reply("198.18.5.6", 5)}),
            (std::vector<std::string>{"198.18.5.3", "198.18.5.1", "198.18.5.6"}));
}

TEST_F(IcmpEchoRepliesTest, AReplyMustComeFromTheHostThatWasSentItsSequenceNumber) {
  const auto asked = hosts_of({"198.18.5.0/29"});
  EXPECT_EQ(answered(asked,
                     {
                         reply("198.18.5.1", 1),                  // sequence 1 went to .2
                         reply("198.18.5.2", 1, 0x4243),          // another identifier
                         reply("198.18.5.3", 2, kIdentifier, 8),  // our own request, looped back
                         reply("198.18.5.4", 3, kIdentifier, 3),  // not an echo reply
                         reply("198.18.5.9", 8),                  // outside the list
                     }),
            std::vector<std::string>{});
}

// Every raw ICMP socket sees every reply, and every sweep of the process uses the same
// identifier and the same sequence numbers: only the sources tell two sweeps apart.
TEST_F(IcmpEchoRepliesTest, ConcurrentSweepsOverDisjointSubnetsKeepToTheirOwnHosts) {
  const auto first = hosts_of({"198.18.5.0/24"});
  const auto second = hosts_of({"198.18.6.0/24"});
  std::vector<std::vector<std::uint8_t>> seen_by_both;
  std::vector<std::string> first_answered, second_answered;
  for (std::uint16_t i = 0; i < first.size(); ++i) {
    // The even hosts of the first subnet answer, and the odd ones of the second.
    const auto& hosts = i % 2 == 0 ? first : second;
    seen_by_both.push_back(reply(hosts[i], i));
    (i % 2 == 0 ? first_answered : second_answered).push_back(to_string(hosts[i]));
  }
  EXPECT_EQ(answered(first, seen_by_both), first_answered);
  EXPECT_EQ(answered(second, seen_by_both), second_answered);
}

TEST_F(IcmpEchoRepliesTest, AnAskedLoopbackHostIsListed) {
  EXPECT_EQ(answered(hosts_of({"127.0.0.0/29"}), {reply("127.0.0.5", 4)}), std::vector<std::string>{"127.0.0.5"});
}

TEST_F(IcmpEchoRepliesTest, SequenceNumbersWrapAfter65535) {
  const auto asked = hosts_of({"100.0.0.0/15"});  // 131,070 hosts from 100.0.0.1
  ASSERT_EQ(asked[65536], address("100.1.0.1"));
  EXPECT_EQ(answered(asked, {reply("100.1.0.1", 0), reply("100.0.0.1", 0), reply("100.1.0.2", 0),
                             reply("100.1.255.254", 0xfffd)}),
            (std::vector<std::string>{"100.1.0.1", "100.0.0.1", "100.1.255.254"}));
}

TEST_F(IcmpEchoRepliesTest, AHostAskedTwiceIsListedOnceWhicheverRequestItAnswers) {
  const auto asked = hosts_of({"198.18.5.0/30", "198.18.5.0/30"});  // .1 .2 .1 .2
  EXPECT_EQ(answered(asked, {reply("198.18.5.2", 3), reply("198.18.5.2", 1), reply("198.18.5.1", 2)}),
            (std::vector<std::string>{"198.18.5.2", "198.18.5.1"}));
}

// Above the limit the sweep gives up before it opens a socket, so this sends nothing.
TEST(IcmpEchoSweepTest, MoreHostsThanTheLimitGiveNoPrefilter) {
  std::vector<Ipv4Address> hosts(kMaxIcmpHosts + 1, address("198.18.5.1"));
  EXPECT_FALSE(icmp_echo_sweep(std::move(hosts), Duration::from_millis(100)).has_value());
}

}  // namespace
}  // namespace zelkor::tcp
