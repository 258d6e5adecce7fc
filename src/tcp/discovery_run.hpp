#pragma once
// One complete TCP/IP discovery: the preferred host, the mDNS and SSDP responders, the subnet
// sweep and the merge of its matches into the earlier ones.

#include <functional>

#include "tcp/subnet_sweep.hpp"

namespace zelkor::tcp {

struct RunPlatform {
  SweepPlatform sweep;
  // Distinct IPv4 responders collected within the given time; empty on any failure.
  std::function<asio::awaitable<std::vector<net::Ipv4Address>>(Duration)> mdns_discover_hosts;
  std::function<asio::awaitable<std::vector<net::Ipv4Address>>(Duration)> ssdp_discover_hosts;
  std::function<std::expected<std::vector<std::string>, ZelkorError>(std::uint8_t max_prefix)> list_local_subnets;
};

// The system's own facilities.
const RunPlatform& system_run_platform();

// Consumes the options; `sink` receives copies while the run goes (streaming runs only).
asio::awaitable<std::expected<std::vector<DeviceMatch>, ZelkorError>> tcp_discover_future(
    ProbeContext context, TcpScanOptions options, const MatchSink* sink, const RunPlatform& platform);

}  // namespace zelkor::tcp
