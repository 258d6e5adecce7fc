#include "tcp/subnet_sweep.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "net/ip_network.hpp"
#include "net/sweep_sequence.hpp"
#include "runtime/blocking_call.hpp"
#include "tcp/icmp_sweep.hpp"

namespace zelkor::tcp {
namespace {

using TargetSet = std::unordered_set<net::SweepTarget>;

// An ordered target list without repeats.
struct TargetList {
  std::vector<net::SweepTarget> targets;
  TargetSet members;

  void add(const net::SweepTarget& target) {
    if (members.insert(target).second) targets.push_back(target);
  }
};

std::vector<const net::Ipv4Network*> ipv4_networks(const std::vector<net::IpNetwork>& networks) {
  std::vector<const net::Ipv4Network*> v4;
  for (const auto& network : networks) {
    if (const auto* n = std::get_if<net::Ipv4Network>(&network)) v4.push_back(n);
  }
  return v4;
}

std::vector<net::IpNetwork> ipv6_networks(const std::vector<net::IpNetwork>& networks) {
  std::vector<net::IpNetwork> v6;
  std::copy_if(networks.begin(), networks.end(), std::back_inserter(v6),
               [](const net::IpNetwork& network) { return std::holds_alternative<net::Ipv6Network>(network); });
  return v6;
}

void send_and_append(std::vector<DeviceMatch> matches, const run::MatchSink& sink, std::vector<DeviceMatch>& results) {
  for (DeviceMatch& match : matches) {
    sink.send(match);
    results.push_back(std::move(match));
  }
}

// Every target of `networks` not probed yet, at most `chunk_size` at a time, each chunk done
// before the next is taken; the token is read before each chunk.
asio::awaitable<void> sweep_in_chunks(const BatchProbe& batch, std::span<const net::IpNetwork> networks,
                                      std::span<const std::uint16_t> ports, const TargetSet& probed,
                                      std::size_t chunk_size, const CancelFlag& token, const run::MatchSink& sink,
                                      std::vector<DeviceMatch>& results) {
  net::SweepSequence sequence(networks, ports, probed);
  for (;;) {
    if (is_cancelled(token)) co_return;
    std::vector<net::SweepTarget> chunk;
    std::size_t count = chunk_size;
    while (auto target = sequence.next_sweep_target(count)) chunk.push_back(*target);
    if (chunk.empty()) co_return;
    send_and_append(co_await sweep_targets(batch, std::move(chunk)), sink, results);
  }
}

}  // namespace

std::size_t sweep_chunk_size(std::uint64_t max_concurrent) {
  const std::uint64_t scaled = max_concurrent > UINT64_MAX / 4 ? UINT64_MAX : max_concurrent * 4;
  return static_cast<std::size_t>(std::max<std::uint64_t>(scaled, kMinBatchTasks));
}

asio::awaitable<std::expected<std::vector<DeviceMatch>, ZelkorError>> sweep_subnets(
    run::RunContext context, const TcpScanOptions& options, EndpointProbe probe, std::vector<std::string> subnets,
    const run::MatchSink& sink, const SweepFacilities& facilities) {
  std::vector<DeviceMatch> results;
  const std::vector<std::uint16_t>& ports = *options.ports;
  if (ports.empty()) co_return results;

  const std::size_t chunk_size = sweep_chunk_size(options.max_concurrent);
  const BatchProbe batch{context, std::move(probe), make_sweep_permits(options.max_concurrent),
                         options.cancellation_token, chunk_size};

  auto parsed = net::parse_subnets(subnets);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  const std::vector<net::IpNetwork> networks = std::move(*parsed);
  const std::vector<const net::Ipv4Network*> v4 = ipv4_networks(networks);

  // Priority set: the neighbour table's hosts inside the subnets, then the usual host numbers.
  TargetList arp, heuristic;
  MacMap arp_macs;
  if (options.use_arp_cache && facilities.read_arp_cache) {
    for (const ArpEntry& entry : facilities.read_arp_cache()) {
      const auto inside = std::find_if(v4.begin(), v4.end(), [&](const auto* n) { return n->contains(entry.address); });
      if (inside == v4.end()) continue;
      arp_macs.insert_or_assign(entry.address.value, entry.mac);
      for (std::uint16_t port : ports) arp.add(net::SweepTarget(entry.address, port));
    }
  }
  for (const net::Ipv4Network* network : v4) {
    for (std::uint8_t octet : kHeuristicHostOctets) {
      const net::Ipv4Address candidate{(network->network().value & 0xffffff00u) | octet};
      if (!network->contains(candidate)) continue;
      for (std::uint16_t port : ports) {
        const net::SweepTarget target(candidate, port);
        if (!arp.members.contains(target)) heuristic.add(target);
      }
    }
  }
  // Moved, not copied: with many ports the priority sets are large.
  TargetSet probed = std::move(arp.members);
  probed.merge(heuristic.members);

  if (!arp.targets.empty()) {
    co_await probe_priority_batch(batch, std::move(arp.targets), "arp_cache", &arp_macs, sink, results);
  }
  if (is_cancelled(options.cancellation_token)) co_return results;
  if (!heuristic.targets.empty()) {
    co_await probe_priority_batch(batch, std::move(heuristic.targets), "heuristic", nullptr, sink, results);
  }
  if (is_cancelled(options.cancellation_token)) co_return results;

  // Above kMaxIcmpHosts IPv4 hosts the host list alone would be too large to hold: the
  // lazy chunked sweep runs as if the pre-filter were absent.
  std::optional<std::vector<net::Ipv4Address>> alive;
  if (facilities.icmp_alive_hosts && icmp_prefilter_fits(networks)) {
    std::vector<net::Ipv4Address> hosts = net::icmp_host_list(networks, ports, probed);
    // The job owns everything it uses: a dropped run does not wait for it.
    auto job = [prefilter = facilities.icmp_alive_hosts, hosts = std::move(hosts),
                wait = icmp_wait(options.connect_timeout)]() mutable { return prefilter(std::move(hosts), wait); };
    // Without a blocking thread for the pre-filter it is absent: everything is swept.
    if (auto ran = co_await rt::run_blocking(*context.blocking_pool, std::move(job))) alive = std::move(*ran);
  }

  if (alive) {
    // The raw scan that could narrow these further yields nothing on this platform.
    std::vector<net::SweepTarget> targets;
    for (net::Ipv4Address host : *alive) {
      for (std::uint16_t port : ports) targets.emplace_back(host, port);
    }
    if (!targets.empty() && !is_cancelled(options.cancellation_token)) {
      send_and_append(co_await sweep_targets(batch, std::move(targets)), sink, results);
    }
    // An echo can only be asked of IPv4 hosts: the IPv6 subnets are swept in full all the same.
    const std::vector<net::IpNetwork> v6 = ipv6_networks(networks);
    co_await sweep_in_chunks(batch, v6, ports, probed, chunk_size, options.cancellation_token, sink, results);
    co_return results;
  }

  co_await sweep_in_chunks(batch, networks, ports, probed, chunk_size, options.cancellation_token, sink, results);
  co_return results;
}

}  // namespace zelkor::tcp
