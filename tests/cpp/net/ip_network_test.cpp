#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "error/panic.hpp"
#include "net/ip_network.hpp"

namespace zelkor::net {
namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

IpNetwork subnet(const char* text) { return parse_subnet(text).value(); }

std::string address_text(const IpNetwork& network) {
  return std::visit([](const auto& n) { return to_string(n.address()); }, network);
}

std::uint8_t prefix_of(const IpNetwork& network) {
  return std::visit([](const auto& n) { return n.prefix(); }, network);
}

struct ValidCase {
  const char* text;
  bool ipv4;
  const char* address;  // as written, host bits kept
  std::uint8_t prefix;
};

class NetParseSubnetValidTest : public ::testing::TestWithParam<ValidCase> {};

TEST_P(NetParseSubnetValidTest, Parses) {
  const auto network = parse_subnet(GetParam().text);
  ASSERT_TRUE(network.has_value()) << GetParam().text;
  EXPECT_EQ(std::holds_alternative<Ipv4Network>(*network), GetParam().ipv4);
  EXPECT_EQ(address_text(*network), GetParam().address);
  EXPECT_EQ(prefix_of(*network), GetParam().prefix);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetParseSubnetValidTest,
                         ::testing::Values(ValidCase{"100.0.0.0/8", true, "100.0.0.0", 8},
                                           ValidCase{"044.0.0.0/08", true, "44.0.0.0", 8},
                                           ValidCase{"198.18.1.77/24", true, "198.18.1.77", 24},
                                           ValidCase{"0.0.0.0/0", true, "0.0.0.0", 0},
                                           ValidCase{"255.255.255.255/32", true, "255.255.255.255", 32},
                                           ValidCase{"::/0", false, "::", 0},
                                           ValidCase{"2001:db8::/126", false, "2001:db8::", 126},
                                           ValidCase{"::ffff:1.2.3.4/128", false, "::ffff:1.2.3.4", 128},
                                           ValidCase{"fe80::1/64", false, "fe80::1", 64},
                                           ValidCase{"2001:db8::/024", false, "2001:db8::", 24}));

class NetParseSubnetInvalidTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NetParseSubnetInvalidTest, RefusesWithTheOneReason) {
  const auto network = parse_subnet(GetParam());
  ASSERT_FALSE(network.has_value());
  const auto* invalid = std::get_if<ZelkorError::InvalidSubnet>(&network.error().value);
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->reason, "invalid IP address syntax");
}

INSTANTIATE_TEST_SUITE_P(Cases, NetParseSubnetInvalidTest,
                         ::testing::Values("100.0.0.1", "::1", " 100.0.0.0/8", "100.0.0.0/8 ", "100.0.0.0/33",
                                           "100.0.0.0/024", "100.0.0.0/", "100.0.0.0/+8", "100.0.0.0/8/8", "fe80::1%1/64",
                                           "fe80::1/64%1", "1.2.3/8", "256.0.0.0/8", "1111.0.0.0/8", "", "/", "/8",
                                           ":::/0", "::/129", "::/0128", "::ffff:01.2.3.4/128"));

TEST(NetParseSubnetsTest, KeepsOrderAndDuplicates) {
  const std::vector<std::string> texts{"2001:db8::/64", "100.0.0.0/30", "100.0.0.0/30"};
  const auto networks = parse_subnets(texts);
  ASSERT_TRUE(networks.has_value());
  ASSERT_EQ(networks->size(), 3u);
  EXPECT_EQ(address_text((*networks)[0]), "2001:db8::");
  EXPECT_EQ((*networks)[1], (*networks)[2]);
}

TEST(NetParseSubnetsTest, FailsOnAnyBadText) {
  const std::vector<std::string> texts{"100.0.0.0/8", "100.0.0.0/33", "not a subnet"};
  const auto networks = parse_subnets(texts);
  ASSERT_FALSE(networks.has_value());
  const auto* invalid = std::get_if<ZelkorError::InvalidSubnet>(&networks.error().value);
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->reason, "invalid IP address syntax");
}

struct RangeCase {
  const char* subnet;
  const char* first;
  const char* last;
  std::uint64_t count;
};

class NetHostRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(NetHostRangeTest, FirstLastAndCount) {
  const IpNetwork network = subnet(GetParam().subnet);
  std::visit(
      [this](const auto& n) {
        const auto range = host_range(n);
        EXPECT_EQ(to_string(range.first), GetParam().first);
        EXPECT_EQ(to_string(range.last), GetParam().last);
      },
      network);
  EXPECT_EQ(host_count(network), GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetHostRangeTest,
    ::testing::Values(
        RangeCase{"198.18.1.77/24", "198.18.1.1", "198.18.1.254", 254},
        RangeCase{"100.0.0.0/30", "100.0.0.1", "100.0.0.2", 2}, RangeCase{"100.0.0.3/30", "100.0.0.1", "100.0.0.2", 2},
        RangeCase{"100.0.0.4/31", "100.0.0.4", "100.0.0.5", 2}, RangeCase{"100.0.0.7/32", "100.0.0.7", "100.0.0.7", 1},
        RangeCase{"0.0.0.0/0", "0.0.0.1", "255.255.255.254", 4294967294u},
        RangeCase{"255.255.255.255/32", "255.255.255.255", "255.255.255.255", 1},
        RangeCase{"255.255.255.254/31", "255.255.255.254", "255.255.255.255", 2},
        RangeCase{"255.255.255.255/24", "255.255.255.1", "255.255.255.254", 254},
        RangeCase{"2001:db8::/126", "2001:db8::", "2001:db8::3", 4},
        RangeCase{"2001:db8::ffff:ffff:ffff:ffff/65", "2001:db8:0:0:8000::", "2001:db8::ffff:ffff:ffff:ffff",
                  std::uint64_t{1} << 63},
        RangeCase{"2001:db8::1/64", "2001:db8::", "2001:db8::ffff:ffff:ffff:ffff", kSaturated},
        RangeCase{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/127", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe",
                  "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 2},
        RangeCase{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                  "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 1},
        RangeCase{"::1/0", "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", kSaturated}));

// Every host a walk yields, calling on past its end to show that it stays ended; a walk that
// wraps round shows up as extra hosts instead of a hang.
template <class Address>
std::vector<std::string> walk_all(AddressRange<Address> range) {
  AddressWalk walk(range);
  std::vector<std::string> hosts;
  for (int ends = 0; ends < 3 && hosts.size() < 16;) {
    if (const auto host = walk.next())
      hosts.push_back(to_string(*host));
    else
      ++ends;
  }
  return hosts;
}

TEST(NetAddressWalkTest, StopsAtTheTopOfTheAddressSpace) {
  using V = std::vector<std::string>;
  EXPECT_EQ(walk_all(host_range(std::get<Ipv4Network>(subnet("255.255.255.255/32")))), V{"255.255.255.255"});
  EXPECT_EQ(walk_all(host_range(std::get<Ipv4Network>(subnet("255.255.255.254/31")))),
            (V{"255.255.255.254", "255.255.255.255"}));
  EXPECT_EQ(walk_all(host_range(std::get<Ipv6Network>(subnet("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/127")))),
            (V{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}));
}

TEST(NetAddressWalkTest, WalksAscendingAcrossACarry) {
  using V = std::vector<std::string>;
  EXPECT_EQ(walk_all(host_range(std::get<Ipv6Network>(subnet("2001:db8::/126")))),
            (V{"2001:db8::", "2001:db8::1", "2001:db8::2", "2001:db8::3"}));
  const Ipv6Range across{parse_ipv6_address("::ff").value(), parse_ipv6_address("::101").value()};
  EXPECT_EQ(walk_all(across), (V{"::ff", "::100", "::101"}));
}

TEST(NetAddressWalkTest, EmptyRangeYieldsNothing) {
  EXPECT_TRUE(walk_all(Ipv4Range{Ipv4Address{5}, Ipv4Address{4}}).empty());
}

TEST(NetIpv4NetworkTest, MaskEdgesAndContainment) {
  const Ipv4Network all(Ipv4Address{0x01020304}, 0);
  EXPECT_EQ(all.netmask(), Ipv4Address{0});
  EXPECT_EQ(all.network(), Ipv4Address{0});
  EXPECT_EQ(all.broadcast(), Ipv4Address{0xffffffff});
  EXPECT_TRUE(all.contains(Ipv4Address{0xffffffff}));

  const Ipv4Network one(Ipv4Address{0xc0000207}, 32);
  EXPECT_EQ(one.netmask(), Ipv4Address{0xffffffff});
  EXPECT_EQ(one.network(), one.broadcast());
  EXPECT_TRUE(one.contains(Ipv4Address{0xc0000207}));
  EXPECT_FALSE(one.contains(Ipv4Address{0xc0000208}));

  const auto lan = std::get<Ipv4Network>(subnet("198.18.1.77/24"));
  EXPECT_EQ(to_string(lan.network()), "198.18.1.0");
  EXPECT_EQ(to_string(lan.broadcast()), "198.18.1.255");
  EXPECT_TRUE(lan.contains(lan.network()));
  EXPECT_TRUE(lan.contains(lan.broadcast()));
  EXPECT_FALSE(lan.contains(lan.broadcast().next()));
}

TEST(NetIpNetworkTest, PrefixBeyondTheWidthIsABrokenInvariant) {
  EXPECT_THROW(Ipv4Network(Ipv4Address{}, 33), Panic);
  EXPECT_THROW(Ipv6Network(Ipv6Address{}, 129), Panic);
  EXPECT_NO_THROW(Ipv6Network(Ipv6Address{}, 128));
}

}  // namespace
}  // namespace zelkor::net
