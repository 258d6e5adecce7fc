#pragma once
// The order in which the sweep visits targets: networks in list order, hosts ascending, ports in
// list order, less the targets already probed. Targets are made one at a time, so a /64 costs
// no more memory than a /30.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <variant>
#include <vector>

#include "net/ip_network.hpp"
#include "net/sweep_target.hpp"

namespace zelkor::net {

using TargetSet = std::unordered_set<SweepTarget>;

// Resumable across chunks; once exhausted it stays exhausted. It copies the networks and ports
// and reads `probed_targets`, which must outlive it and not change while it is in use.
class SweepSequence {
 public:
  SweepSequence(std::span<const IpNetwork> networks, std::span<const std::uint16_t> ports,
                const TargetSet& probed_targets);

  // The next target not in `probed_targets`, for a chunk with `chunk_count` places left. A full
  // chunk (0 left) gets none and the sequence stays where it is; otherwise the call uses up one
  // place and returns the next target, or none once every target has been visited.
  std::optional<SweepTarget> next_sweep_target(std::size_t& chunk_count);

 private:
  using HostWalk = std::variant<AddressWalk<Ipv4Address>, AddressWalk<Ipv6Address>>;

  std::optional<SweepTarget> next_host_target();
  std::optional<SweepTarget> next_unprobed_port();

  std::vector<IpNetwork> networks_;
  std::vector<std::uint16_t> ports_;
  const TargetSet* probed_targets_;
  std::size_t next_network_ = 0;
  std::optional<HostWalk> hosts_;  // the open network's hosts still to come
  std::optional<IpAddress> host_;  // the open host
  std::size_t next_port_ = 0;      // of the open host
};

// The IPv4 hosts to ask for an echo: every host of every IPv4 network in list order, less those
// with any (host, port) target in `probed_targets`. IPv6 networks add nothing and are not walked.
// A host in two networks is listed twice.
std::vector<Ipv4Address> icmp_host_list(std::span<const IpNetwork> networks, std::span<const std::uint16_t> ports,
                                        const TargetSet& probed_targets);

}  // namespace zelkor::net
