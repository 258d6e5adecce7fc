#pragma once
// The settings of a TcpDiscovery instance and the per-run copy every run works on.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.hpp"
#include "types/cancel_flag.hpp"
#include "types/device_match.hpp"

namespace zelkor::tcp {

// As converted by the constructor; only `subnet_prefix` was checked and `ports` de-duplicated.
struct TcpDiscovery {
  std::vector<std::uint16_t> ports;
  std::vector<std::string> subnets;  // empty: sweep the local subnets
  std::optional<Bytes> probe_command;
  std::uint64_t connect_timeout_ms = 50;
  std::uint64_t io_timeout_ms = 500;
  std::uint64_t max_concurrent = 500;
  std::optional<std::string> preferred_host;
  std::uint32_t preferred_retry = 0;
  std::uint64_t preferred_retry_delay_ms = 500;
  bool use_arp_cache = true;
  bool use_mdns = false;
  std::uint64_t mdns_timeout_ms = 1000;
  bool use_ssdp = false;
  std::uint64_t ssdp_timeout_ms = 1000;
  std::optional<Bytes> response_filter;
  CancelFlag cancellation_token;
  std::uint8_t subnet_prefix = 24;  // always in 16..=32
  std::optional<std::uint32_t> tcp_linger_seconds;
};

// The constructor's values after conversion; `port` is merged into `ports`.
struct TcpDiscoveryArguments {
  std::optional<std::uint16_t> port;
  TcpDiscovery settings;  // `ports` as given, possibly with repeats
};

// Checks `subnet_prefix` and merges the ports (first occurrence wins, `port` first). The error
// is the ValueError message.
std::expected<TcpDiscovery, std::string> tcp_discovery_new(TcpDiscoveryArguments arguments);

// The checks a run makes before it starts: the ValueError message, or nothing.
std::optional<std::string> tcp_run_option_error(const TcpDiscovery& discovery);

using SharedBytes = std::shared_ptr<const Bytes>;

// One run's own copy of the settings: buffers that every probe task shares read-only.
struct TcpScanOptions {
  std::shared_ptr<const std::vector<std::uint16_t>> ports;
  std::vector<std::string> subnets;
  std::optional<SharedBytes> probe_command;
  Duration connect_timeout;
  Duration io_timeout;
  std::uint64_t max_concurrent = 0;
  std::optional<std::string> preferred_host;
  std::uint32_t preferred_retry = 0;
  Duration preferred_retry_delay;
  bool use_arp_cache = true;
  bool use_mdns = false;
  Duration mdns_timeout;
  bool use_ssdp = false;
  Duration ssdp_timeout;
  std::optional<Bytes> response_filter;
  CancelFlag cancellation_token;
  std::uint8_t subnet_prefix = 24;
  std::optional<Duration> tcp_linger;
};

TcpScanOptions tcp_scan_options(const TcpDiscovery& discovery);

}  // namespace zelkor::tcp
