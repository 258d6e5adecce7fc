#include "tcp/mdns_responders.hpp"

#include <netinet/in.h>

#include <asio/experimental/as_tuple.hpp>

#include <array>
#include <chrono>

#include "net/mdns_query.hpp"
#include "platform/multicast_udp.hpp"
#include "tcp/responders.hpp"

namespace zelkor::tcp {

asio::awaitable<std::vector<net::Ipv4Address>> mdns_discover_hosts(Duration window) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // Both reuse options: other mDNS software on this host may hold the port already.
  auto socket = platform::open_udp_socket(executor, {.protocol = IPPROTO_UDP, .reuse = true, .port = net::kMdnsPort});
  if (!socket || !platform::join_group(*socket, net::kMdnsGroup)) co_return std::vector<net::Ipv4Address>{};

  const asio::ip::udp::endpoint group(asio::ip::address_v4(net::kMdnsGroup.value), net::kMdnsPort);
  // Whether or not the query left, answers to other hosts' queries and announcements still count.
  (void)co_await socket->async_send_to(asio::buffer(net::mdns_services_query()), group,
                                       asio::experimental::as_tuple(asio::use_awaitable));
  const auto deadline = deadline_after(std::chrono::steady_clock::now(), window);
  std::array<std::uint8_t, 1500> buffer{};
  co_return co_await collect_responders(*socket, buffer, deadline);
}

}  // namespace zelkor::tcp
