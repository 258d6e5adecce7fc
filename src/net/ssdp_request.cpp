#include "net/ssdp.hpp"

#include <netinet/in.h>

#include <asio/experimental/as_tuple.hpp>

#include <array>
#include <chrono>

#include "platform/multicast_udp.hpp"

namespace zelkor::net {
namespace {

constexpr std::string_view kMsearchRequest =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 1\r\n"
    "ST: ssdp:all\r\n"
    "\r\n";
static_assert(kMsearchRequest.size() == 94);

}  // namespace

std::string_view ssdp_msearch_request() noexcept { return kMsearchRequest; }

asio::awaitable<std::vector<Ipv4Address>> ssdp_discover_hosts(Duration window) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // Replies come back unicast to this socket's own port: no group, no reuse.
  std::optional<asio::ip::udp::socket> socket = platform::open_udp_socket(executor, {});
  if (!socket || !platform::set_int_option(*socket, IPPROTO_IP, IP_MULTICAST_TTL, kSsdpMulticastTtl)) {
    co_return std::vector<Ipv4Address>{};
  }

  const asio::ip::udp::endpoint group(asio::ip::address_v4(kSsdpGroup.value), kSsdpPort);
  // Without the request nobody answers: no point in waiting.
  auto [error, sent] = co_await socket->async_send_to(asio::buffer(kMsearchRequest.data(), kMsearchRequest.size()),
                                                      group, asio::experimental::as_tuple(asio::use_awaitable));
  if (error) co_return std::vector<Ipv4Address>{};
  const auto deadline = deadline_after(std::chrono::steady_clock::now(), window);
  std::array<std::uint8_t, 2048> buffer{};
  co_return co_await platform::collect_responders(*socket, buffer, deadline);
}

}  // namespace zelkor::net
