#include "platform/icmp_socket.hpp"

#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "net/icmp_packet.hpp"

namespace zelkor::platform {
namespace {

// The forced option needs CAP_NET_ADMIN and skips the system's cap; the plain one is capped.
void enlarge_buffer(int fd, int forced, int plain) noexcept {
  const int bytes = IcmpSocket::kBufferBytes;
  if (::setsockopt(fd, SOL_SOCKET, forced, &bytes, sizeof bytes) == 0) return;
  (void)::setsockopt(fd, SOL_SOCKET, plain, &bytes, sizeof bytes);
}

std::optional<std::span<const std::uint8_t>> received(std::span<std::uint8_t> buffer, ssize_t n) noexcept {
  if (n < 0) return std::nullopt;
  return std::span<const std::uint8_t>(buffer.data(), std::min(static_cast<std::size_t>(n), buffer.size()));
}

}  // namespace

std::optional<IcmpSocket> IcmpSocket::open() noexcept {
  const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return std::nullopt;
  IcmpSocket socket(fd);
  // Every raw ICMP socket of the namespace gets a copy of every ICMP message: keep all but
  // echo replies out of the receive buffer. Where the filter is refused the parser drops them.
  const icmp_filter filter{~(1u << ICMP_ECHOREPLY)};
  (void)::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  enlarge_buffer(fd, SO_RCVBUFFORCE, SO_RCVBUF);
  enlarge_buffer(fd, SO_SNDBUFFORCE, SO_SNDBUF);
  return socket;
}

IcmpSocket::IcmpSocket(IcmpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), receive_timeout_(other.receive_timeout_) {}

IcmpSocket::~IcmpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool IcmpSocket::send_echo(net::Ipv4Address host, std::uint16_t identifier, std::uint16_t sequence) noexcept {
  const auto message = net::echo_request(identifier, sequence);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(host.value);
  for (;;) {
    // MSG_NOSIGNAL: Linux has no SO_NOSIGPIPE, this is its per-call form.
    const ssize_t n = ::sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (n >= 0) return true;
    if (errno != EINTR) return false;
  }
}

std::optional<std::span<const std::uint8_t>> IcmpSocket::receive_now(std::span<std::uint8_t> buffer) noexcept {
  ssize_t n;
  do {
    n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return received(buffer, n);
}

std::optional<std::span<const std::uint8_t>> IcmpSocket::receive(std::span<std::uint8_t> buffer,
                                                                 Clock::time_point deadline) noexcept {
  for (;;) {
    const auto left = std::chrono::floor<std::chrono::microseconds>(deadline - Clock::now());
    if (left < kTimerResolution) return std::nullopt;
    // A timeout that cannot be set could leave the socket waiting without a limit.
    if (!set_receive_timeout(std::min<std::chrono::microseconds>(left, kMaxReceiveWait))) return std::nullopt;
    if (auto datagram = received(buffer, ::recv(fd_, buffer.data(), buffer.size(), 0))) return datagram;
  }
}

bool IcmpSocket::set_receive_timeout(std::chrono::microseconds timeout) noexcept {
  if (timeout == receive_timeout_) return true;
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000);
  value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1'000'000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) return false;
  receive_timeout_ = timeout;
  return true;
}

}  // namespace zelkor::platform
