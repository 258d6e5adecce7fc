#include "platform/multicast_udp.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <system_error>
#include <utility>

#include "platform/unique_fd.hpp"

namespace zelkor::platform {
namespace {

using asio::ip::udp;

SystemResult<void> set_option(int fd, int level, int name, int value) noexcept {
  if (::setsockopt(fd, level, name, &value, sizeof value) != 0) return fail_last();
  return {};
}

}  // namespace

SystemResult<udp::socket> open_udp_socket(const asio::any_io_executor& executor, const UdpSocketSetup& setup) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, setup.protocol));
  if (!fd) return fail_last();
  if (setup.reuse) {
    if (auto set = set_option(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1); !set) return std::unexpected(set.error());
    if (auto set = set_option(fd.get(), SOL_SOCKET, SO_REUSEPORT, 1); !set) return std::unexpected(set.error());
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(setup.port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return fail_last();

  udp::socket socket(executor);
  std::error_code error;
  socket.assign(udp::v4(), fd.get(), error);
  if (error) return std::unexpected(error);
  (void)fd.release();
  // assign() does not read O_NONBLOCK back; without this Asio's synchronous calls would block.
  socket.non_blocking(true, error);
  if (error) return std::unexpected(error);
  return SystemResult<udp::socket>(std::move(socket));
}

SystemResult<void> set_int_option(udp::socket& socket, int level, int name, int value) noexcept {
  return set_option(socket.native_handle(), level, name, value);
}

SystemResult<void> join_group(udp::socket& socket, net::Ipv4Address group) noexcept {
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(group.value);
  request.imr_interface.s_addr = htonl(INADDR_ANY);
  if (::setsockopt(socket.native_handle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
    return fail_last();
  }
  return {};
}

}  // namespace zelkor::platform
