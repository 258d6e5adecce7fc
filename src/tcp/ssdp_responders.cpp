#include "tcp/ssdp_responders.hpp"

#include <netinet/in.h>

#include <asio/experimental/as_tuple.hpp>

#include <array>
#include <chrono>
#include <string_view>

#include "net/ssdp_request.hpp"
#include "platform/multicast_udp.hpp"
#include "tcp/responders.hpp"

namespace zelkor::tcp {

asio::awaitable<std::vector<net::Ipv4Address>> ssdp_discover_hosts(Duration window) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // Replies come back unicast to this socket's own port: no group, no reuse.
  auto socket = platform::open_udp_socket(executor, {});
  if (!socket || !platform::set_int_option(*socket, IPPROTO_IP, IP_MULTICAST_TTL, net::kSsdpMulticastTtl)) {
    co_return std::vector<net::Ipv4Address>{};
  }

  const asio::ip::udp::endpoint group(asio::ip::address_v4(net::kSsdpGroup.value), net::kSsdpPort);
  const std::string_view request = net::ssdp_msearch_request();
  // Without the request nobody answers: no point in waiting.
  auto [error, sent] = co_await socket->async_send_to(asio::buffer(request.data(), request.size()), group,
                                                      asio::experimental::as_tuple(asio::use_awaitable));
  if (error) co_return std::vector<net::Ipv4Address>{};
  const auto deadline = deadline_after(std::chrono::steady_clock::now(), window);
  std::array<std::uint8_t, 2048> buffer{};
  co_return co_await collect_responders(*socket, buffer, deadline);
}

}  // namespace zelkor::tcp
