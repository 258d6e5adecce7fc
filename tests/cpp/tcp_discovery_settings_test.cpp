#include <gtest/gtest.h>

#include "tcp/tcp_discovery.hpp"

namespace zelkor::tcp {
namespace {

TcpDiscoveryArguments arguments(std::optional<std::uint16_t> port, std::vector<std::uint16_t> ports,
                                std::uint8_t prefix = 24) {
  TcpDiscoveryArguments a;
  a.port = port;
  a.settings.ports = std::move(ports);
  a.settings.subnet_prefix = prefix;
  return a;
}

TEST(TcpDiscoveryNew, MergesPortsKeepingFirstOccurrenceWithPortFirst) {
  struct Case {
    std::optional<std::uint16_t> port;
    std::vector<std::uint16_t> ports, merged;
  };
  const Case cases[] = {
      {502, {80, 502, 80, 23}, {502, 80, 23}},
      {502, {}, {502}},
      {std::nullopt, {80, 80}, {80}},
      {std::nullopt, {}, {}},
      {0, {0, 1}, {0, 1}},
  };
  for (const Case& c : cases) {
    auto settings = tcp_discovery_new(arguments(c.port, c.ports));
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->ports, c.merged);
  }
}

TEST(TcpDiscoveryNew, RefusesPrefixOutsideSixteenToThirtyTwo) {
  for (std::uint8_t prefix : {16, 24, 32}) EXPECT_TRUE(tcp_discovery_new(arguments({}, {}, prefix)).has_value());
  for (std::uint8_t prefix : {0, 8, 15, 33, 255}) {
    auto settings = tcp_discovery_new(arguments({}, {}, prefix));
    ASSERT_FALSE(settings.has_value());
    EXPECT_EQ(settings.error(),
              "subnet_prefix /" + std::to_string(prefix) + " out of range; must be in [16, 32]");
  }
}

TEST(TcpRunOptionError, RefusesNoPortsThenZeroConcurrency) {
  TcpDiscovery d;
  EXPECT_EQ(tcp_run_option_error(d), "TcpDiscovery requires at least one port (use port= or ports=)");
  d.max_concurrent = 0;
  EXPECT_EQ(tcp_run_option_error(d), "TcpDiscovery requires at least one port (use port= or ports=)");
  d.ports = {80};
  EXPECT_EQ(tcp_run_option_error(d), "max_concurrent must be at least 1");
  d.max_concurrent = 1;
  EXPECT_EQ(tcp_run_option_error(d), std::nullopt);
}

TEST(TcpScanOptions, ConvertsMillisecondsWithoutRounding) {
  TcpDiscovery d;
  d.connect_timeout_ms = 1500;
  d.io_timeout_ms = 0;
  d.mdns_timeout_ms = UINT64_MAX;
  d.preferred_retry_delay_ms = 50;
  d.tcp_linger_seconds = 0;
  d.probe_command = Bytes{};
  const TcpScanOptions o = tcp_scan_options(d);
  EXPECT_EQ(o.connect_timeout, (Duration{1, 500'000'000}));
  EXPECT_EQ(o.io_timeout, (Duration{0, 0}));
  EXPECT_EQ(o.mdns_timeout, (Duration{18'446'744'073'709'551, 615'000'000}));
  EXPECT_EQ(o.preferred_retry_delay, (Duration{0, 50'000'000}));
  ASSERT_TRUE(o.tcp_linger.has_value());
  EXPECT_EQ(*o.tcp_linger, (Duration{0, 0}));
  ASSERT_TRUE(o.probe_command.has_value());
  EXPECT_TRUE((*o.probe_command)->empty());
  EXPECT_FALSE(tcp_scan_options(TcpDiscovery{}).probe_command.has_value());
  EXPECT_FALSE(tcp_scan_options(TcpDiscovery{}).tcp_linger.has_value());
}

TEST(TcpScanOptions, SharesTheTokenFlag) {
  TcpDiscovery d;
  d.cancellation_token = make_cancel_flag();
  const TcpScanOptions o = tcp_scan_options(d);
  d.cancellation_token->store(true);
  EXPECT_TRUE(is_cancelled(o.cancellation_token));
}

}  // namespace
}  // namespace zelkor::tcp
