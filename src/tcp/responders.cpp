#include "tcp/responders.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/multiple_exceptions.hpp>

#include <system_error>
#include <unordered_set>

namespace zelkor::tcp {

bool is_responder_source(net::Ipv4Address source) noexcept {
  return !(source.is_this_network() || source.is_loopback() || source.is_link_local() || source.is_multicast() ||
           source.is_reserved());
}

asio::awaitable<std::vector<net::Ipv4Address>> collect_responders(asio::ip::udp::socket& socket,
                                                                  std::span<std::uint8_t> buffer,
                                                                  std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  using Clock = std::chrono::steady_clock;
  std::vector<net::Ipv4Address> responders;
  std::unordered_set<std::uint32_t> seen;
  // One timer for the whole window: each wait gets only what remains of it.
  asio::steady_timer timer(socket.get_executor(), deadline);
  while (responders.size() < kMaxResponders && Clock::now() < deadline) {
    asio::ip::udp::endpoint source;
    try {
      auto outcome = co_await (socket.async_receive_from(asio::buffer(buffer.data(), buffer.size()), source,
                                                         asio::experimental::as_tuple(asio::use_awaitable)) ||
                               timer.async_wait(asio::use_awaitable));
      if (outcome.index() != 0) break;               // the window closed
      if (std::get<0>(std::get<0>(outcome))) break;  // a receive error ends the collection
    } catch (const asio::multiple_exceptions&) {
      break;  // the caller dropped the collection while both waits were starting
    } catch (const std::system_error&) {
      break;  // the caller dropped the collection before the wait
    }
    const net::Ipv4Address address{source.address().to_v4().to_uint()};  // an IPv4 socket
    if (is_responder_source(address) && seen.insert(address.value).second) responders.push_back(address);
  }
  co_return responders;
}

}  // namespace zelkor::tcp
