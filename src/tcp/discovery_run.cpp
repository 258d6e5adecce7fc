#include "tcp/discovery_run.hpp"

#include <unordered_set>

#include "run/preferred_attempts.hpp"
#include "tcp/arp_cache.hpp"
#include "tcp/host_probe.hpp"
#include "tcp/icmp_sweep.hpp"
#include "tcp/local_subnets.hpp"
#include "tcp/mdns_responders.hpp"
#include "tcp/ssdp_responders.hpp"

namespace zelkor::tcp {
namespace {

// Probes the preferred host, retrying as the options say. A list is the run's whole result: the
// matches found, or none when the run was cancelled. nullopt when no host is preferred or it
// never answered: the run goes on to the responders and the sweep.
asio::awaitable<std::optional<std::vector<DeviceMatch>>> probe_preferred_host(run::RunContext context,
                                                                              const TcpScanOptions& options,
                                                                              EndpointProbe probe,
                                                                              const run::MatchSink& sink) {
  if (!options.preferred_host) co_return std::nullopt;
  co_return co_await run::try_preferred(
      options.cancellation_token, {options.preferred_retry, options.preferred_retry_delay},
      [&] { return probe_host(context, probe, *options.preferred_host, options.ports); }, sink);
}

// Each responder probed in turn, never two at a time.
asio::awaitable<std::vector<DeviceMatch>> probe_discovered_hosts(run::RunContext context, std::vector<net::Ipv4Address> hosts,
                                                                 std::string tag, const TcpScanOptions& options,
                                                                 EndpointProbe probe, const run::MatchSink& sink) {
  std::vector<DeviceMatch> found;
  for (net::Ipv4Address host : hosts) {
    std::vector<DeviceMatch> host_matches = co_await probe_host(context, probe, net::to_string(host), options.ports);
    for (DeviceMatch& match : host_matches) {
      match.info.insert_or_assign("source", tag);
      sink.send(match);
      found.push_back(std::move(match));
    }
  }
  co_return found;
}

}  // namespace

const RunFacilities& system_run_facilities() {
  static const RunFacilities facilities{
      .sweep = {.read_arp_cache = read_arp_cache, .icmp_alive_hosts = icmp_echo_sweep},
      .mdns_discover_hosts = mdns_discover_hosts,
      .ssdp_discover_hosts = ssdp_discover_hosts,
      .list_local_subnets = list_local_subnets,
  };
  return facilities;
}

asio::awaitable<run::RunOutcome> tcp_discover_future(run::RunContext context, TcpScanOptions options, run::MatchSink sink,
                                                     const RunFacilities& facilities) {
  std::optional<SharedBytes> filter;
  if (options.response_filter) filter = std::make_shared<const Bytes>(std::move(*options.response_filter));
  const EndpointProbe probe = make_endpoint_probe(options, std::move(filter), context.blocking_pool);

  if (auto preferred = co_await probe_preferred_host(context, options, probe, sink)) co_return std::move(*preferred);

  std::vector<DeviceMatch> matches;
  struct Responders {
    bool enabled;
    Duration timeout;
    const std::function<asio::awaitable<std::vector<net::Ipv4Address>>(Duration)>* collect;
    const char* tag;
  };
  for (const Responders& responders : {Responders{options.use_mdns, options.mdns_timeout, &facilities.mdns_discover_hosts, "mdns"},
                                       Responders{options.use_ssdp, options.ssdp_timeout, &facilities.ssdp_discover_hosts, "ssdp"}}) {
    if (!responders.enabled || !*responders.collect) continue;
    std::vector<net::Ipv4Address> hosts = co_await (*responders.collect)(responders.timeout);
    std::vector<DeviceMatch> found =
        co_await probe_discovered_hosts(context, std::move(hosts), responders.tag, options, probe, sink);
    for (DeviceMatch& match : found) matches.push_back(std::move(match));
  }

  std::vector<std::string> subnets = options.subnets;
  if (subnets.empty() && facilities.list_local_subnets) {
    auto local = facilities.list_local_subnets(options.subnet_prefix);
    if (!local) co_return std::unexpected(std::move(local.error()));
    subnets = std::move(*local);
  }
  auto swept = co_await sweep_subnets(context, options, probe, std::move(subnets), sink, facilities.sweep);
  if (!swept) co_return std::unexpected(std::move(swept.error()));

  std::unordered_set<std::string> seen_addresses;
  for (const DeviceMatch& match : matches) seen_addresses.insert(match.address);
  for (DeviceMatch& match : *swept) {
    if (seen_addresses.insert(match.address).second) matches.push_back(std::move(match));
  }
  co_return matches;
}

}  // namespace zelkor::tcp
