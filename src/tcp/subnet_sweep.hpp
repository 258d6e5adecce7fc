#pragma once
// The subnet phase of a run: the ARP and heuristic priority batches, the ICMP echo pre-filter
// and then either the sweep of the IPv4 hosts that answered followed by the chunked sweep of the
// IPv6 subnets, which no echo asks, or the chunked sweep of every target.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/zelkor_error.hpp"
#include "net/ip_address.hpp"
#include "tcp/arp_cache.hpp"
#include "tcp/batch_probe.hpp"
#include "tcp/tcp_discovery.hpp"

namespace zelkor::tcp {

// What the sweep asks of the system, behind functions so that the sweep reads no platform
// state of its own.
struct SweepFacilities {
  // The kernel's neighbour table in kernel order; empty on any failure.
  std::function<std::vector<ArpEntry>()> read_arp_cache;
  // Blocking: the hosts that answered an ICMP echo within `wait`; nothing when no raw ICMP
  // socket can be had.
  std::function<std::optional<std::vector<net::Ipv4Address>>(std::vector<net::Ipv4Address> hosts, Duration wait)>
      icmp_alive_hosts;
};

// The last octets tried in every IPv4 subnet before the sweep.
inline constexpr std::array<std::uint8_t, 9> kHeuristicHostOctets{1, 2, 10, 50, 100, 101, 200, 253, 254};

// max(4 × max_concurrent, 1024).
std::size_t sweep_chunk_size(std::uint64_t max_concurrent);

// The sweep over `subnets` with the run's options, every target probed with `probe` (the run's,
// with its sockets); matches in phase order, each batch or chunk in completion order.
// Cancellation returns what was found so far.
asio::awaitable<std::expected<std::vector<DeviceMatch>, ZelkorError>> sweep_subnets(
    run::RunContext context, const TcpScanOptions& options, EndpointProbe probe, std::vector<std::string> subnets,
    const run::MatchSink& sink, const SweepFacilities& facilities);

}  // namespace zelkor::tcp
