#pragma once
// One complete TCP/IP discovery: the preferred host, the mDNS and SSDP responders, the subnet
// sweep and the merge of its matches into the earlier ones.

#include <functional>

#include "run/match_sink.hpp"
#include "run/run_context.hpp"
#include "run/run_outcome.hpp"
#include "tcp/subnet_sweep.hpp"

namespace zelkor::tcp {

// What the run asks of the system, behind functions as the sweep's are.
struct RunFacilities {
  SweepFacilities sweep;
  // Distinct IPv4 responders collected within the given time; empty on any failure.
  std::function<asio::awaitable<std::vector<net::Ipv4Address>>(Duration)> mdns_discover_hosts;
  std::function<asio::awaitable<std::vector<net::Ipv4Address>>(Duration)> ssdp_discover_hosts;
  std::function<std::expected<std::vector<std::string>, ZelkorError>(std::uint8_t max_prefix)> list_local_subnets;
};

// The system's own facilities.
const RunFacilities& system_run_facilities();

// Consumes the options; `sink` receives a copy of each match while the run goes. `facilities`
// must outlive the run.
asio::awaitable<run::RunOutcome> tcp_discover_future(run::RunContext context, TcpScanOptions options, run::MatchSink sink,
                                                     const RunFacilities& facilities);

}  // namespace zelkor::tcp
