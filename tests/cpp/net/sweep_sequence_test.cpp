#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "net/sweep_sequence.hpp"

namespace zelkor::net {
namespace {

using Texts = std::vector<std::string>;

std::vector<IpNetwork> networks(const Texts& texts) { return parse_subnets(texts).value(); }

SweepTarget target(const char* address, std::uint16_t port) {
  if (const auto v4 = parse_ipv4_address(address)) return SweepTarget(*v4, port);
  return SweepTarget(parse_ipv6_address(address).value(), port);
}

// One chunk as the sweep draws it: targets until none comes back.
Texts chunk(SweepSequence& sequence, std::size_t count) {
  Texts texts;
  while (const auto next = sequence.next_sweep_target(count)) texts.push_back(to_string(*next));
  return texts;
}

Texts hosts_text(const std::vector<Ipv4Address>& hosts) {
  Texts texts;
  for (const Ipv4Address host : hosts) texts.push_back(to_string(host));
  return texts;
}

// The sweep's inputs, held as the sweep holds them for the length of a run.
struct SweepInputs {
  SweepInputs(const Texts& subnet_texts, std::vector<std::uint16_t> port_list,
              std::initializer_list<SweepTarget> probed)
      : subnets(networks(subnet_texts)), ports(std::move(port_list)), probed_targets(probed) {}

  SweepSequence sequence() const { return SweepSequence(subnets, ports, probed_targets); }
  Texts everything() const {
    SweepSequence s = sequence();
    return chunk(s, 1'000'000);
  }
  Texts icmp_hosts() const { return hosts_text(icmp_host_list(subnets, ports, probed_targets)); }

  std::vector<IpNetwork> subnets;
  std::vector<std::uint16_t> ports;
  TargetSet probed_targets;
};

TEST(NetSweepSequenceTest, HostsAscendingThenPortsInListOrder) {
  const SweepInputs inputs({"100.0.0.0/30"}, {80, 22}, {});
  EXPECT_EQ(inputs.everything(), (Texts{"100.0.0.1:80", "100.0.0.1:22", "100.0.0.2:80", "100.0.0.2:22"}));
  EXPECT_EQ(inputs.icmp_hosts(), (Texts{"100.0.0.1", "100.0.0.2"}));
}

TEST(NetSweepSequenceTest, ProbedTargetIsSkippedButItsHostsOtherPortsAreNot) {
  const SweepInputs inputs({"100.0.0.0/30"}, {80, 22}, {target("100.0.0.1", 80)});
  EXPECT_EQ(inputs.everything(), (Texts{"100.0.0.1:22", "100.0.0.2:80", "100.0.0.2:22"}));
  EXPECT_EQ(inputs.icmp_hosts(), (Texts{"100.0.0.2"}));
}

TEST(NetSweepSequenceTest, IcmpListDropsAHostWhenAnyOfItsPortsWasProbed) {
  const SweepInputs inputs({"100.0.0.0/29"}, {80, 22}, {target("100.0.0.3", 22), target("100.0.0.5", 443)});
  EXPECT_EQ(inputs.icmp_hosts(), (Texts{"100.0.0.1", "100.0.0.2", "100.0.0.4", "100.0.0.5", "100.0.0.6"}));
}

TEST(NetSweepSequenceTest, ChunksResumeWhereTheLastStoppedAndSkipsDoNotCount) {
  // Six hosts, one of them already probed: five targets remain.
  const SweepInputs inputs({"100.0.0.0/29"}, {80}, {target("100.0.0.3", 80)});
  SweepSequence sequence = inputs.sequence();
  EXPECT_EQ(chunk(sequence, 3), (Texts{"100.0.0.1:80", "100.0.0.2:80", "100.0.0.4:80"}));
  EXPECT_EQ(chunk(sequence, 3), (Texts{"100.0.0.5:80", "100.0.0.6:80"}));
  EXPECT_EQ(chunk(sequence, 3), Texts{});
  EXPECT_EQ(chunk(sequence, 3), Texts{});
}

TEST(NetSweepSequenceTest, ZeroCountTakesNothingFromTheSequence) {
  const SweepInputs inputs({"100.0.0.0/30"}, {80}, {});
  SweepSequence sequence = inputs.sequence();
  std::size_t count = 0;
  EXPECT_FALSE(sequence.next_sweep_target(count).has_value());
  EXPECT_EQ(count, 0u);
  count = 1;
  EXPECT_EQ(to_string(sequence.next_sweep_target(count).value()), "100.0.0.1:80");
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(sequence.next_sweep_target(count).has_value());
  EXPECT_EQ(chunk(sequence, 5), Texts{"100.0.0.2:80"});
}

TEST(NetSweepSequenceTest, Ipv6TargetsCarryZeroFlowInfoAndScope) {
  const SweepInputs inputs({"2001:db8::/126"}, {80}, {});
  SweepSequence sequence = inputs.sequence();
  Texts texts;
  std::size_t count = 10;
  while (const auto next = sequence.next_sweep_target(count)) {
    EXPECT_EQ(next->flow_info(), 0u);
    EXPECT_EQ(next->scope_id(), 0u);
    texts.push_back(to_string(*next));
  }
  EXPECT_EQ(texts, (Texts{"[2001:db8::]:80", "[2001:db8::1]:80", "[2001:db8::2]:80", "[2001:db8::3]:80"}));
}

TEST(NetSweepSequenceTest, OverlappingNetworksGiveSharedTargetsTwice) {
  const SweepInputs inputs({"100.0.0.0/30", "100.0.0.2/31"}, {80}, {});
  EXPECT_EQ(inputs.everything(), (Texts{"100.0.0.1:80", "100.0.0.2:80", "100.0.0.2:80", "100.0.0.3:80"}));
  EXPECT_EQ(inputs.icmp_hosts(), (Texts{"100.0.0.1", "100.0.0.2", "100.0.0.2", "100.0.0.3"}));
}

TEST(NetSweepSequenceTest, MixedFamiliesInListOrder) {
  const SweepInputs inputs({"2001:db8::/127", "100.0.0.4/31"}, {80}, {target("2001:db8::1", 80)});
  EXPECT_EQ(inputs.everything(), (Texts{"[2001:db8::]:80", "100.0.0.4:80", "100.0.0.5:80"}));
  EXPECT_EQ(inputs.icmp_hosts(), (Texts{"100.0.0.4", "100.0.0.5"}));
}

TEST(NetSweepSequenceTest, IcmpListIgnoresIpv6WithoutWalkingIt) {
  // Walking ::/0 would never end.
  const SweepInputs inputs({"::/0", "2001:db8::/64"}, {80}, {});
  EXPECT_EQ(inputs.icmp_hosts(), Texts{});
}

TEST(NetSweepSequenceTest, EndsAtTheTopOfTheAddressSpace) {
  const SweepInputs inputs({"255.255.255.255/32", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/127"}, {1}, {});
  SweepSequence sequence = inputs.sequence();
  EXPECT_EQ(chunk(sequence, 10), (Texts{"255.255.255.255:1", "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe]:1",
                                        "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:1"}));
  EXPECT_EQ(chunk(sequence, 10), Texts{});
}

TEST(NetSweepSequenceTest, HugeIpv6NetworkIsDrawnLazily) {
  const SweepInputs inputs({"2001:db8::/64", "::/0"}, {502}, {});
  SweepSequence sequence = inputs.sequence();
  const Texts first = chunk(sequence, 1000);
  ASSERT_EQ(first.size(), 1000u);
  EXPECT_EQ(first.front(), "[2001:db8::]:502");
  EXPECT_EQ(first.back(), "[2001:db8::3e7]:502");
  EXPECT_EQ(chunk(sequence, 1).front(), "[2001:db8::3e8]:502");
}

TEST(NetSweepSequenceTest, NothingToSweep) {
  EXPECT_EQ(SweepInputs({}, {80}, {}).everything(), Texts{});
  EXPECT_EQ(SweepInputs({}, {80}, {}).icmp_hosts(), Texts{});
  // No ports gives no targets, and must not walk 2^64 hosts to find that out.
  EXPECT_EQ(SweepInputs({"2001:db8::/64"}, {}, {}).everything(), Texts{});
}

TEST(NetSweepSequenceTest, Slash24AsItsNetwork) {
  const Texts hosts = SweepInputs({"198.18.1.77/24"}, {80}, {}).icmp_hosts();
  ASSERT_EQ(hosts.size(), 254u);
  EXPECT_EQ(hosts.front(), "198.18.1.1");
  EXPECT_EQ(hosts.back(), "198.18.1.254");
}

}  // namespace
}  // namespace zelkor::net
