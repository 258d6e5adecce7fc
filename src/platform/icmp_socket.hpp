#pragma once
// A raw ICMP socket that sends ICMP messages and receives the IPv4 datagrams that carry the
// replies; what the messages say is the caller's business. Opening one needs root or
// CAP_NET_RAW; without that right there is no socket, and no fallback to the unprivileged
// ping sockets.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "net/ip_address.hpp"
#include "platform/system_result.hpp"
#include "platform/unique_fd.hpp"

namespace zelkor::platform {

class IcmpSocket {
 public:
  using Clock = std::chrono::steady_clock;

  // A receive waits at most this long before the deadline is looked at again.
  static constexpr std::chrono::milliseconds kMaxReceiveWait{10};
  // The receive timeout counts whole microseconds and the kernel takes 0 as "no limit", so
  // with less than this left no receive is started.
  static constexpr std::chrono::microseconds kTimerResolution{1};
  // Asked for in both directions (the kernel doubles what it grants): replies queue up while
  // requests go out, and a request to a neighbour not yet resolved holds send buffer space
  // until resolution ends, which would fail later sends with ENOBUFS.
  static constexpr int kBufferBytes = 8 << 20;

  // The error of socket(2) without the right to open raw sockets (EPERM) or when the socket
  // cannot be made. Only echo replies are queued where the kernel can filter them; a buffer
  // size the kernel refuses leaves its default.
  static SystemResult<IcmpSocket> open() noexcept;

  // One ICMP message to `host` (the kernel adds the IPv4 header); the kernel's refusal is the error.
  SystemResult<void> send_to(net::Ipv4Address host, std::span<const std::uint8_t> message) noexcept;

  // A datagram already queued, IPv4 header first and cut to `buffer`; EAGAIN when none is.
  SystemResult<std::span<const std::uint8_t>> receive_now(std::span<std::uint8_t> buffer) noexcept;

  // The next datagram, waiting at most kMaxReceiveWait at a time and never set to wait past
  // `deadline`; failed and timed-out receives are retried. ETIMEDOUT once less than
  // kTimerResolution is left; the error of a receive timeout that cannot be set, since the
  // socket could then wait without a limit.
  SystemResult<std::span<const std::uint8_t>> receive(std::span<std::uint8_t> buffer,
                                                      Clock::time_point deadline) noexcept;

 private:
  explicit IcmpSocket(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
  SystemResult<void> set_receive_timeout(std::chrono::microseconds timeout) noexcept;

  UniqueFd fd_;
  std::chrono::microseconds receive_timeout_{0};  // as last set; 0 while never set
};

}  // namespace zelkor::platform
