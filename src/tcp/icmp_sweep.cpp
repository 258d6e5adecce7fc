#include "tcp/icmp_sweep.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <new>

#include "net/icmp_packet.hpp"
#include "platform/icmp_socket.hpp"

namespace zelkor::tcp {
namespace {

constexpr Duration kMinIcmpWait = Duration::from_millis(100);
constexpr std::size_t kSequenceSpan = std::size_t{1} << 16;
// One reply per request is ours; the rest room for other sweeps' replies, which every socket sees.
constexpr std::size_t kQueuedPerRequest = 8;

// At most `limit` datagrams, only those already queued: a flood of replies cannot hold the sweep.
void take_queued(platform::IcmpSocket& socket, std::span<std::uint8_t> buffer, EchoReplies& replies,
                 std::size_t limit) {
  for (std::size_t taken = 0; taken < limit; ++taken) {
    const auto datagram = socket.receive_now(buffer);
    if (!datagram) return;  // none queued, or the socket failed: either way nothing to take
    replies.offer(*datagram);
  }
}

}  // namespace

bool icmp_prefilter_fits(std::span<const net::IpNetwork> networks) noexcept {
  std::uint64_t hosts = 0;
  for (const net::IpNetwork& network : networks) {
    if (const auto* v4 = std::get_if<net::Ipv4Network>(&network)) hosts += net::host_count(*v4);
    if (hosts > kMaxIcmpHosts) return false;
  }
  return true;
}

Duration icmp_wait(Duration connect_timeout) noexcept {
  return std::max(saturating_mul(connect_timeout, 2), kMinIcmpWait);
}

std::uint16_t icmp_identifier() noexcept { return static_cast<std::uint16_t>(::getpid() & 0xffff); }

void EchoReplies::offer(std::span<const std::uint8_t> datagram) {
  const auto reply = net::parse_icmp_echo_reply(datagram);
  if (!reply || reply->identifier != identifier_ || !was_asked(reply->source, reply->sequence)) return;
  if (seen_.insert(reply->source.value).second) answered_.push_back(reply->source);
}

bool EchoReplies::was_asked(net::Ipv4Address source, std::uint16_t sequence) const noexcept {
  // Every request that carried this sequence number: at most 16 of them within kMaxIcmpHosts.
  for (std::size_t index = sequence; index < asked_.size(); index += kSequenceSpan) {
    if (asked_[index] == source) return true;
  }
  return false;
}

std::optional<std::vector<net::Ipv4Address>> icmp_echo_sweep(std::vector<net::Ipv4Address> hosts, Duration wait) {
  if (hosts.size() > kMaxIcmpHosts) return std::nullopt;
  auto socket = platform::IcmpSocket::open();
  if (!socket) return std::nullopt;
  try {
    const std::uint16_t identifier = icmp_identifier();
    EchoReplies replies(hosts, identifier);
    std::array<std::uint8_t, net::kEchoReplyPrefixBytes> buffer{};
    for (std::size_t index = 0; index < hosts.size(); ++index) {
      // A failed send is not retried; that host simply does not answer.
      (void)socket->send_to(hosts[index], net::echo_request(identifier, static_cast<std::uint16_t>(index)));
      // Reading while sending: replies to the first requests must not wait in the receive
      // buffer for the last request to go out.
      take_queued(*socket, buffer, replies, kQueuedPerRequest);
    }
    const auto deadline = deadline_after(platform::IcmpSocket::Clock::now(), wait);
    while (const auto datagram = socket->receive(buffer, deadline)) replies.offer(*datagram);
    // What queued up while this thread was not running came within the wait too.
    take_queued(*socket, buffer, replies, hosts.size());
    return std::move(replies).take();
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // the replies outgrew the memory: as if there were no pre-filter
  }
}

}  // namespace zelkor::tcp
