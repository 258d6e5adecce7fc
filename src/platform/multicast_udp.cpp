#include "platform/multicast_udp.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/multiple_exceptions.hpp>

#include <system_error>
#include <unordered_set>
#include <utility>

namespace zelkor::platform {
namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::udp;

// Closes the descriptor unless the socket object took it over.
class PendingFd {
 public:
  explicit PendingFd(int fd) noexcept : fd_(fd) {}
  PendingFd(const PendingFd&) = delete;
  PendingFd& operator=(const PendingFd&) = delete;
  ~PendingFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  void release() noexcept { fd_ = -1; }

 private:
  int fd_;
};

bool set_option(int fd, int level, int name, int value) noexcept {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

std::optional<udp::socket> open_udp_socket(const asio::any_io_executor& executor, const UdpSocketSetup& setup) {
  PendingFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, setup.protocol));
  if (fd.get() < 0) return std::nullopt;
  if (setup.reuse && !(set_option(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1) &&
                       set_option(fd.get(), SOL_SOCKET, SO_REUSEPORT, 1))) {
    return std::nullopt;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(setup.port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return std::nullopt;

  udp::socket socket(executor);
  std::error_code error;
  socket.assign(udp::v4(), fd.get(), error);
  if (error) return std::nullopt;
  fd.release();
  // assign() does not read O_NONBLOCK back; without this Asio's synchronous calls would block.
  socket.non_blocking(true, error);
  if (error) return std::nullopt;
  return std::optional<udp::socket>(std::move(socket));
}

bool set_int_option(udp::socket& socket, int level, int name, int value) noexcept {
  return set_option(socket.native_handle(), level, name, value);
}

bool join_group(udp::socket& socket, net::Ipv4Address group) noexcept {
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(group.value);
  request.imr_interface.s_addr = htonl(INADDR_ANY);
  return ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

bool is_responder_source(net::Ipv4Address source) noexcept {
  const auto octets = source.bytes();
  if (octets[0] == 0 || octets[0] == 127 || octets[0] >= 224) return false;
  return !(octets[0] == 169 && octets[1] == 254);
}

asio::awaitable<std::vector<net::Ipv4Address>> collect_responders(udp::socket& socket, std::span<std::uint8_t> buffer,
                                                                  Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  std::vector<net::Ipv4Address> responders;
  std::unordered_set<std::uint32_t> seen;
  // One timer for the whole window: each wait gets only what remains of it.
  asio::steady_timer timer(socket.get_executor(), deadline);
  while (responders.size() < kMaxResponders && Clock::now() < deadline) {
    udp::endpoint source;
    try {
      auto outcome = co_await (socket.async_receive_from(asio::buffer(buffer.data(), buffer.size()), source,
                                                         asio::experimental::as_tuple(asio::use_awaitable)) ||
                               timer.async_wait(asio::use_awaitable));
      if (outcome.index() != 0) break;  // the window closed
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

}  // namespace zelkor::platform
