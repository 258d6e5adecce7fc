#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "net/ip_address.hpp"

namespace zelkor::net {
namespace {

Ipv6Address from_groups(const std::array<std::uint16_t, 8>& groups) {
  Ipv6Address address;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    address.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    address.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
  }
  return address;
}

struct FormatCase {
  const char* name;
  std::array<std::uint16_t, 8> groups;
  const char* text;
};

class NetIpv6FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(NetIpv6FormatTest, WritesRfc5952Form) { EXPECT_EQ(to_string(from_groups(GetParam().groups)), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, NetIpv6FormatTest,
    ::testing::Values(
        FormatCase{"unspecified", {0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        FormatCase{"loopback", {0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        FormatCase{"run_at_the_end", {1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
        FormatCase{"documentation_host", {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
        FormatCase{"equal_runs_first_wins", {0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, "2001:db8::1:0:0:1"},
        FormatCase{"longer_later_run_wins", {0x2001, 0, 0, 1, 0, 0, 0, 1}, "2001:0:0:1::1"},
        FormatCase{"longest_run_trailing", {1, 0, 0, 1, 0, 0, 0, 0}, "1:0:0:1::"},
        FormatCase{"single_zero_group_kept", {0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}, "2001:db8:0:1:1:1:1:1"},
        FormatCase{"lower_case_no_leading_zeros", {0xABCD, 0x00ef, 0x0a, 0, 0, 0, 0, 0xF00}, "abcd:ef:a::f00"},
        FormatCase{"all_ones",
                   {0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
                   "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        FormatCase{"ipv4_compatible_stays_hex", {0, 0, 0, 0, 0, 0, 0x102, 0x304}, "::102:304"},
        FormatCase{"ipv4_mapped_dotted", {0, 0, 0, 0, 0, 0xffff, 0x102, 0x304}, "::ffff:1.2.3.4"},
        FormatCase{"ipv4_mapped_zero", {0, 0, 0, 0, 0, 0xffff, 0, 0}, "::ffff:0.0.0.0"},
        FormatCase{"ipv4_translated_is_not_mapped", {0, 0, 0, 0, 0xffff, 0, 0x102, 0x304}, "::ffff:0:102:304"},
        FormatCase{"mapped_prefix_elsewhere_is_not_mapped", {1, 0, 0, 0, 0, 0xffff, 0x102, 0x304}, "1::ffff:102:304"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetIpv4FormatTest, WritesDottedDecimalWithoutLeadingZeros) {
  EXPECT_EQ(to_string(Ipv4Address{0xc0000207}), "192.0.2.7");
  EXPECT_EQ(to_string(Ipv4Address{0}), "0.0.0.0");
  EXPECT_EQ(to_string(Ipv4Address{0xffffffff}), "255.255.255.255");
  EXPECT_EQ(to_string(IpAddress(Ipv4Address::from_bytes({198, 51, 100, 20}))), "198.51.100.20");
}

struct ParseCase {
  const char* text;
  std::optional<std::string> canonical;  // absent: refused
};

class NetIpv6ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(NetIpv6ParseTest, ParsesStandardTextForm) {
  const auto address = parse_ipv6_address(GetParam().text);
  ASSERT_EQ(address.has_value(), GetParam().canonical.has_value());
  if (address) {
    EXPECT_EQ(to_string(*address), *GetParam().canonical);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, NetIpv6ParseTest,
    ::testing::Values(ParseCase{"::", "::"}, ParseCase{"::1", "::1"}, ParseCase{"1::", "1::"},
                      ParseCase{"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"}, ParseCase{"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
                      ParseCase{"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"}, ParseCase{"2001:DB8::A", "2001:db8::a"},
                      ParseCase{"0001:0db8:0000::00", "1:db8::"}, ParseCase{"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
                      ParseCase{"::1.2.3.4", "::102:304"}, ParseCase{"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
                      ParseCase{"64:ff9b::192.0.2.33", "64:ff9b::c000:221"}, ParseCase{"::0.0.0.0", "::"},
                      ParseCase{"fe80::1", "fe80::1"}));

INSTANTIATE_TEST_SUITE_P(Refused, NetIpv6ParseTest,
                         ::testing::Values(ParseCase{"", {}}, ParseCase{":", {}}, ParseCase{":::", {}},
                                           ParseCase{"1:::2", {}}, ParseCase{"1::2::3", {}}, ParseCase{":1::", {}},
                                           ParseCase{"1::2:", {}}, ParseCase{"12345::", {}},
                                           ParseCase{"1:2:3:4:5:6:7", {}}, ParseCase{"1:2:3:4:5:6:7:8:9", {}},
                                           ParseCase{"1:2:3:4:5:6:7:8::", {}}, ParseCase{"1:2:3:4:5:6:7:1.2.3.4", {}},
                                           ParseCase{"1.2.3.4::", {}}, ParseCase{"::1.2.3", {}},
                                           ParseCase{"::1.2.3.4.5", {}}, ParseCase{"::256.0.0.0", {}},
                                           ParseCase{"::ffff:01.2.3.4", {}}, ParseCase{"::1.2.3.4:5", {}},
                                           ParseCase{"fe80::1%1", {}}, ParseCase{"g::", {}}, ParseCase{" ::1", {}},
                                           ParseCase{"::1 ", {}}, ParseCase{"1.2.3.4", {}}));

class NetIpv4ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(NetIpv4ParseTest, ParsesFourDecimalNumbers) {
  const auto address = parse_ipv4_address(GetParam().text);
  ASSERT_EQ(address.has_value(), GetParam().canonical.has_value());
  if (address) {
    EXPECT_EQ(to_string(*address), *GetParam().canonical);
  }
}

INSTANTIATE_TEST_SUITE_P(Accepted, NetIpv4ParseTest,
                         ::testing::Values(ParseCase{"0.0.0.0", "0.0.0.0"},
                                           ParseCase{"255.255.255.255", "255.255.255.255"},
                                           ParseCase{"192.000.002.010", "192.0.2.10"},
                                           ParseCase{"000.008.09.0", "0.8.9.0"}, ParseCase{"192.0.2.7", "192.0.2.7"}));

INSTANTIATE_TEST_SUITE_P(Refused, NetIpv4ParseTest,
                         ::testing::Values(ParseCase{"", {}}, ParseCase{"1.2.3", {}}, ParseCase{"1.2.3.4.5", {}},
                                           ParseCase{"256.1.1.1", {}}, ParseCase{"1111.1.1.1", {}},
                                           ParseCase{"0255.1.1.1", {}}, ParseCase{"1..2.3", {}},
                                           ParseCase{"1.2.3.4.", {}}, ParseCase{"1.2.3.4 ", {}},
                                           ParseCase{"+1.2.3.4", {}}, ParseCase{"0x1.2.3.4", {}},
                                           ParseCase{"::1", {}}));

TEST(NetIpv6AddressTest, NextCarriesAcrossBytesAndWrapsAtTheTop) {
  EXPECT_EQ(from_groups({0, 0, 0, 0, 0, 0, 0, 0xffff}).next(), from_groups({0, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(from_groups({0, 0, 0, 0, 0, 0, 0, 0x00ff}).next(), from_groups({0, 0, 0, 0, 0, 0, 0, 0x0100}));
  const Ipv6Address top = from_groups({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff});
  EXPECT_EQ(top.next(), Ipv6Address{});
}

TEST(NetIpv6AddressTest, OrdersNumerically) {
  EXPECT_LT(from_groups({0, 0, 0, 0, 0, 0, 0, 0xffff}), from_groups({0, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_LT(from_groups({0x00ff, 0xffff, 0, 0, 0, 0, 0, 0}), from_groups({0x0100, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace zelkor::net
