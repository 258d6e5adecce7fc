#include <gtest/gtest.h>

#include "tcp/local_subnets.hpp"

namespace zelkor::tcp {
namespace {

platform::InterfaceAddress v4(std::array<std::uint8_t, 4> address, std::array<std::uint8_t, 4> mask) {
  platform::InterfaceAddress record;
  record.name = "zk0";
  record.ip = platform::InterfaceIpV4{address, mask, 0, std::nullopt};
  return record;
}

TEST(LocalSubnetsOf, FiltersWidensAndDeduplicates) {
  const std::vector<platform::InterfaceAddress> records = {
      v4({198, 18, 1, 77}, {255, 255, 255, 0}),
      v4({198, 18, 1, 90}, {255, 255, 255, 0}),  // the same /24 again
      v4({198, 19, 1, 2}, {255, 0, 255, 0}),     // not contiguous
      v4({198, 18, 9, 3}, {0, 0, 0, 0}),         // no mask: max_prefix around it
      v4({127, 0, 0, 1}, {255, 0, 0, 0}),
      v4({169, 254, 255, 255}, {255, 255, 0, 0}),
      v4({169, 253, 1, 1}, {255, 255, 255, 0}),  // just outside link-local
      v4({198, 18, 8, 6}, {255, 255, 255, 255}),
  };
  EXPECT_EQ(local_subnets_of(records, 24), (std::vector<std::string>{"198.18.1.0/24", "198.18.9.0/24",
                                                                     "169.253.1.0/24", "198.18.8.6/32"}));
  EXPECT_EQ(local_subnets_of(records, 16), (std::vector<std::string>{"198.18.1.0/24", "198.18.0.0/16",
                                                                     "169.253.1.0/24", "198.18.8.6/32"}));
}

TEST(LocalSubnetsOf, SkipsIpv6) {
  platform::InterfaceAddress record;
  record.ip = platform::InterfaceIpV6{};
  EXPECT_TRUE(local_subnets_of(std::vector{record}, 24).empty());
}

TEST(ListLocalSubnets, RefusesPrefixesOutsideSixteenToThirtyTwo) {
  for (std::uint8_t prefix : {0, 15, 33, 255}) {
    auto result = list_local_subnets(prefix);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(error_to_string(result.error()), "invalid subnet: subnet prefix /" + std::to_string(prefix) +
                                                   " out of range; must be /16..=/32 (max 65k hosts)");
  }
  EXPECT_TRUE(list_local_subnets(16).has_value());
}

}  // namespace
}  // namespace zelkor::tcp
