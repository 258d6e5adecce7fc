#pragma once
// The ICMP echo pre-filter of the subnet sweep: which of the IPv4 hosts left after the priority
// batches answer an echo request, so that only those are probed. It needs a raw ICMP socket
// (root or CAP_NET_RAW); without one its result is absent and every target is swept.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "base/duration.hpp"
#include "net/ip_address.hpp"
#include "net/ip_network.hpp"

namespace zelkor::tcp {

// Above this many IPv4 hosts the pre-filter is absent and the lazy chunked sweep runs instead:
// the host list alone would be built whole (a /8 has 16,777,214 hosts).
inline constexpr std::uint64_t kMaxIcmpHosts = std::uint64_t{1} << 20;

// Whether the pre-filter may run over `networks`, counting every host of their IPv4 host
// ranges, probed or not. Ask before building the host list; when false, the pre-filter is
// absent.
bool icmp_prefilter_fits(std::span<const net::IpNetwork> networks) noexcept;

// How long replies are awaited after the last request: max(2 × connect_timeout, 100 ms), the
// doubling saturating.
Duration icmp_wait(Duration connect_timeout) noexcept;

// The low 16 bits of the process id: the same in every request of every sweep of the process.
std::uint16_t icmp_identifier() noexcept;

// The hosts that answered one sweep. A datagram counts only when it is an echo reply with the
// sweep's identifier from a host to which the sweep sent that sequence number: the identifier
// alone is shared by every sweep of the process, so only the source and sequence keep another
// sweep's hosts out. Each host is listed once, in the order its first reply came.
class EchoReplies {
 public:
  // Request i went to `asked[i]` with sequence number i mod 65536. `asked` must outlive this.
  EchoReplies(std::span<const net::Ipv4Address> asked, std::uint16_t identifier) noexcept
      : asked_(asked), identifier_(identifier) {}

  void offer(std::span<const std::uint8_t> datagram);
  std::vector<net::Ipv4Address> take() && { return std::move(answered_); }

 private:
  bool was_asked(net::Ipv4Address source, std::uint16_t sequence) const noexcept;

  std::span<const net::Ipv4Address> asked_;
  std::uint16_t identifier_;
  std::unordered_set<std::uint32_t> seen_;
  std::vector<net::Ipv4Address> answered_;
};

// Blocking. Sends one echo request per host in list order, back to back, reading the replies
// that arrive meanwhile, then reads until `wait` has passed after the last request. Absent,
// with nothing sent, when no raw ICMP socket can be opened or `hosts` holds more than
// kMaxIcmpHosts; absent too when memory runs out. An empty list sends nothing, still waits,
// and gives an empty list.
std::optional<std::vector<net::Ipv4Address>> icmp_echo_sweep(std::vector<net::Ipv4Address> hosts, Duration wait);

}  // namespace zelkor::tcp
