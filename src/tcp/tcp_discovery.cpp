#include "tcp/tcp_discovery.hpp"

#include <unordered_set>
#include <utility>

namespace zelkor::tcp {

std::expected<TcpDiscovery, std::string> tcp_discovery_new(TcpDiscoveryArguments arguments) {
  TcpDiscovery settings = std::move(arguments.settings);
  if (settings.subnet_prefix < 16 || settings.subnet_prefix > 32) {
    return std::unexpected("subnet_prefix /" + std::to_string(settings.subnet_prefix) +
                           " out of range; must be in [16, 32]");
  }
  std::vector<std::uint16_t> merged;
  std::unordered_set<std::uint16_t> seen;
  auto offer = [&](std::uint16_t port) {
    if (seen.insert(port).second) merged.push_back(port);
  };
  if (arguments.port) offer(*arguments.port);
  for (std::uint16_t port : settings.ports) offer(port);
  settings.ports = std::move(merged);
  return settings;
}

std::optional<std::string> tcp_run_option_error(const TcpDiscovery& discovery) {
  if (discovery.ports.empty()) return "TcpDiscovery requires at least one port (use port= or ports=)";
  // No probe could ever get a permit: refused instead of waiting forever.
  if (discovery.max_concurrent == 0) return "max_concurrent must be at least 1";
  return std::nullopt;
}

TcpScanOptions tcp_scan_options(const TcpDiscovery& d) {
  TcpScanOptions o;
  o.ports = std::make_shared<const std::vector<std::uint16_t>>(d.ports);
  o.subnets = d.subnets;
  if (d.probe_command) o.probe_command = std::make_shared<const Bytes>(*d.probe_command);
  o.connect_timeout = Duration::from_millis(d.connect_timeout_ms);
  o.io_timeout = Duration::from_millis(d.io_timeout_ms);
  o.max_concurrent = d.max_concurrent;
  o.preferred_host = d.preferred_host;
  o.preferred_retry = d.preferred_retry;
  o.preferred_retry_delay = Duration::from_millis(d.preferred_retry_delay_ms);
  o.use_arp_cache = d.use_arp_cache;
  o.use_mdns = d.use_mdns;
  o.mdns_timeout = Duration::from_millis(d.mdns_timeout_ms);
  o.use_ssdp = d.use_ssdp;
  o.ssdp_timeout = Duration::from_millis(d.ssdp_timeout_ms);
  o.response_filter = d.response_filter;
  o.cancellation_token = d.cancellation_token;
  o.subnet_prefix = d.subnet_prefix;
  if (d.tcp_linger_seconds) o.tcp_linger = Duration::from_seconds(*d.tcp_linger_seconds);
  return o;
}

}  // namespace zelkor::tcp
