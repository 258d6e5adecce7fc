#include "platform/icmp_socket.hpp"

#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

namespace zelkor::platform {
namespace {

// The forced option needs CAP_NET_ADMIN and skips the system's cap; the plain one is capped.
void enlarge_buffer(int fd, int forced, int plain) noexcept {
  const int bytes = IcmpSocket::kBufferBytes;
  if (::setsockopt(fd, SOL_SOCKET, forced, &bytes, sizeof bytes) == 0) return;
  (void)::setsockopt(fd, SOL_SOCKET, plain, &bytes, sizeof bytes);
}

SystemResult<std::span<const std::uint8_t>> received(std::span<std::uint8_t> buffer, ssize_t n) noexcept {
  if (n < 0) return fail_last();
  return std::span<const std::uint8_t>(buffer.data(), std::min(static_cast<std::size_t>(n), buffer.size()));
}

}  // namespace

SystemResult<IcmpSocket> IcmpSocket::open() noexcept {
  UniqueFd fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!fd) return fail_last();
  // Every raw ICMP socket of the namespace gets a copy of every ICMP message: keep all but
  // echo replies out of the receive buffer. Where the filter is refused the parser drops them.
  const icmp_filter filter{~(1u << ICMP_ECHOREPLY)};
  (void)::setsockopt(fd.get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  enlarge_buffer(fd.get(), SO_RCVBUFFORCE, SO_RCVBUF);
  enlarge_buffer(fd.get(), SO_SNDBUFFORCE, SO_SNDBUF);
  return IcmpSocket(std::move(fd));
}

SystemResult<void> IcmpSocket::send_to(net::Ipv4Address host, std::span<const std::uint8_t> message) noexcept {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(host.value);
  for (;;) {
    // MSG_NOSIGNAL: Linux has no SO_NOSIGPIPE, this is its per-call form.
    const ssize_t n = ::sendto(fd_.get(), message.data(), message.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (n >= 0) return {};
    if (errno != EINTR) return fail_last();
  }
}

SystemResult<std::span<const std::uint8_t>> IcmpSocket::receive_now(std::span<std::uint8_t> buffer) noexcept {
  ssize_t n;
  do {
    n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return received(buffer, n);
}

SystemResult<std::span<const std::uint8_t>> IcmpSocket::receive(std::span<std::uint8_t> buffer,
                                                                Clock::time_point deadline) noexcept {
  for (;;) {
    const auto left = std::chrono::floor<std::chrono::microseconds>(deadline - Clock::now());
    if (left < kTimerResolution) return fail(ETIMEDOUT);
    if (auto set = set_receive_timeout(std::min<std::chrono::microseconds>(left, kMaxReceiveWait)); !set) {
      return std::unexpected(set.error());
    }
    if (auto datagram = received(buffer, ::recv(fd_.get(), buffer.data(), buffer.size(), 0))) return datagram;
  }
}

SystemResult<void> IcmpSocket::set_receive_timeout(std::chrono::microseconds timeout) noexcept {
  if (timeout == receive_timeout_) return {};
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000);
  value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1'000'000);
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) return fail_last();
  receive_timeout_ = timeout;
  return {};
}

}  // namespace zelkor::platform
