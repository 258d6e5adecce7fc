#include <gtest/gtest.h>
#include <sys/un.h>

#include <array>
#include <cstring>
#include <string>
#include <unordered_set>

#include "net/sweep_target.hpp"

namespace zelkor::net {
namespace {

Ipv6Address v6(const char* text) { return parse_ipv6_address(text).value(); }

struct TargetCase {
  const char* name;
  SweepTarget target;
  const char* text;
};

class NetSweepTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(NetSweepTargetTest, MatchAddressText) { EXPECT_EQ(to_string(GetParam().target), GetParam().text); }

TEST_P(NetSweepTargetTest, SockaddrRoundTrip) {
  const SweepTarget& target = GetParam().target;
  const SocketAddress socket_address = to_sockaddr(target);
  const auto back = from_sockaddr(socket_address.get(), socket_address.length);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, target);
  EXPECT_EQ(back->flow_info(), target.flow_info());
  EXPECT_EQ(back->scope_id(), target.scope_id());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetSweepTargetTest,
    ::testing::Values(TargetCase{"ipv4", SweepTarget(Ipv4Address::from_bytes({192, 0, 2, 7}), 502), "192.0.2.7:502"},
                      TargetCase{"ipv4_extremes", SweepTarget(Ipv4Address{0xffffffff}, 65535), "255.255.255.255:65535"},
                      TargetCase{"ipv4_port_zero", SweepTarget(Ipv4Address{0}, 0), "0.0.0.0:0"},
                      TargetCase{"loopback6", SweepTarget(v6("::1"), 80), "[::1]:80"},
                      TargetCase{"documentation6", SweepTarget(v6("2001:db8::17"), 502), "[2001:db8::17]:502"},
                      TargetCase{"mapped", SweepTarget(v6("::ffff:192.0.2.7"), 80), "[::ffff:192.0.2.7]:80"},
                      TargetCase{"compatible", SweepTarget(v6("::1.2.3.4"), 80), "[::102:304]:80"},
                      TargetCase{"scope_shown", SweepTarget(v6("fe80::1"), 22, 0, 3), "[fe80::1%3]:22"},
                      TargetCase{"flow_info_hidden", SweepTarget(v6("fe80::1"), 22, 0x12345, 0), "[fe80::1]:22"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetSockaddrTest, Ipv4LayoutIsNetworkOrder) {
  const SocketAddress address = to_sockaddr(SweepTarget(Ipv4Address::from_bytes({192, 0, 2, 7}), 502));
  ASSERT_EQ(address.length, sizeof(sockaddr_in));
  sockaddr_in in;
  std::memcpy(&in, &address.storage, sizeof in);
  EXPECT_EQ(in.sin_family, AF_INET);
  std::array<std::uint8_t, 2> port;
  std::memcpy(port.data(), &in.sin_port, 2);
  EXPECT_EQ(port, (std::array<std::uint8_t, 2>{0x01, 0xf6}));
  std::array<std::uint8_t, 4> ip;
  std::memcpy(ip.data(), &in.sin_addr, 4);
  EXPECT_EQ(ip, (std::array<std::uint8_t, 4>{192, 0, 2, 7}));
}

TEST(NetSockaddrTest, Ipv6LayoutIsNetworkOrder) {
  const SocketAddress address = to_sockaddr(SweepTarget(v6("2001:db8::17"), 502, 0, 4));
  ASSERT_EQ(address.length, sizeof(sockaddr_in6));
  sockaddr_in6 in6;
  std::memcpy(&in6, &address.storage, sizeof in6);
  EXPECT_EQ(in6.sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(in6.sin6_port), 502);
  EXPECT_EQ(in6.sin6_flowinfo, 0u);
  EXPECT_EQ(in6.sin6_scope_id, 4u);
  EXPECT_EQ(std::memcmp(&in6.sin6_addr, v6("2001:db8::17").bytes.data(), 16), 0);
}

TEST(NetSockaddrTest, RefusesOtherFamiliesAndShortLengths) {
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  EXPECT_FALSE(from_sockaddr(reinterpret_cast<const sockaddr*>(&un), sizeof un).has_value());

  const SocketAddress v4 = to_sockaddr(SweepTarget(Ipv4Address{1}, 1));
  EXPECT_FALSE(from_sockaddr(v4.get(), v4.length - 1).has_value());
  const SocketAddress v6_address = to_sockaddr(SweepTarget(v6("::1"), 1));
  EXPECT_FALSE(from_sockaddr(v6_address.get(), sizeof(sockaddr_in)).has_value());
  EXPECT_FALSE(from_sockaddr(nullptr, sizeof(sockaddr_in6)).has_value());
}

TEST(NetSweepTargetSetTest, EqualityAndHashCoverKindAddressPortAndScope) {
  const SweepTarget base(Ipv4Address::from_bytes({192, 0, 2, 7}), 80);
  const std::array<SweepTarget, 6> others{
      SweepTarget(Ipv4Address::from_bytes({192, 0, 2, 7}), 81),
      SweepTarget(Ipv4Address::from_bytes({192, 0, 2, 8}), 80),
      SweepTarget(v6("::ffff:192.0.2.7"), 80),
      SweepTarget(v6("::"), 80),
      SweepTarget(v6("::"), 80, 0, 1),
      SweepTarget(v6("::"), 80, 1, 0),
  };
  std::unordered_set<SweepTarget> set{base};
  EXPECT_TRUE(set.contains(SweepTarget(Ipv4Address::from_bytes({192, 0, 2, 7}), 80)));
  EXPECT_EQ(std::hash<SweepTarget>{}(base), std::hash<SweepTarget>{}(SweepTarget(IpAddress(base.address()), 80)));
  for (const SweepTarget& other : others) {
    EXPECT_NE(other, base) << to_string(other);
    EXPECT_FALSE(set.contains(other)) << to_string(other);
  }
  EXPECT_NE(others[3], others[4]);
  EXPECT_NE(others[3], others[5]);
  set.insert(others.begin(), others.end());
  EXPECT_EQ(set.size(), 7u);
}

}  // namespace
}  // namespace zelkor::net
