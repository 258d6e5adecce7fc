#include "net/mdns.hpp"

#include <netinet/in.h>

#include <asio/experimental/as_tuple.hpp>

#include <chrono>
#include <string_view>

#include "platform/multicast_udp.hpp"

namespace zelkor::net {
namespace {

constexpr std::array<std::uint8_t, kMdnsQuerySize> build_services_query() {
  std::array<std::uint8_t, kMdnsQuerySize> query{};
  query[5] = 1;  // QDCOUNT; ID, flags and the other counts stay 0
  std::size_t at = 12;
  for (std::string_view label : {"_services", "_dns-sd", "_udp", "local"}) {
    query[at++] = static_cast<std::uint8_t>(label.size());
    for (char c : label) query[at++] = static_cast<std::uint8_t>(c);
  }
  query[at++] = 0;  // the root label ends the name
  query[at + 1] = 12;  // QTYPE PTR
  query[at + 3] = 1;   // QCLASS IN
  return query;
}

constexpr std::array<std::uint8_t, kMdnsQuerySize> kServicesQuery = build_services_query();
static_assert(kServicesQuery[kMdnsQuerySize - 1] == 1, "the name must fill exactly 30 bytes");

}  // namespace

const std::array<std::uint8_t, kMdnsQuerySize>& mdns_services_query() noexcept { return kServicesQuery; }

asio::awaitable<std::vector<Ipv4Address>> mdns_discover_hosts(Duration window) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // Both reuse options: other mDNS software on this host may hold the port already.
  std::optional<asio::ip::udp::socket> socket =
      platform::open_udp_socket(executor, {.protocol = IPPROTO_UDP, .reuse = true, .port = kMdnsPort});
  if (!socket || !platform::join_group(*socket, kMdnsGroup)) co_return std::vector<Ipv4Address>{};

  const asio::ip::udp::endpoint group(asio::ip::address_v4(kMdnsGroup.value), kMdnsPort);
  // Whether or not the query left, answers to other hosts' queries and announcements still count.
  (void)co_await socket->async_send_to(asio::buffer(kServicesQuery), group,
                                       asio::experimental::as_tuple(asio::use_awaitable));
  const auto deadline = deadline_after(std::chrono::steady_clock::now(), window);
  std::array<std::uint8_t, 1500> buffer{};
  co_return co_await platform::collect_responders(*socket, buffer, deadline);
}

}  // namespace zelkor::net
