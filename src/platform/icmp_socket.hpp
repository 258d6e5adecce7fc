#pragma once
// A raw ICMP socket for echo requests and their replies. Opening one needs root or
// CAP_NET_RAW; without that right there is no socket, and no fallback to the unprivileged
// ping sockets.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "net/ip_address.hpp"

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

  // Absent without the right to open raw sockets or when the socket cannot be made. Only
  // echo replies are queued where the kernel can filter them; a buffer size the kernel
  // refuses leaves its default.
  static std::optional<IcmpSocket> open() noexcept;

  IcmpSocket(const IcmpSocket&) = delete;
  IcmpSocket& operator=(const IcmpSocket&) = delete;
  IcmpSocket(IcmpSocket&& other) noexcept;
  IcmpSocket& operator=(IcmpSocket&&) = delete;
  ~IcmpSocket();

  // One echo request without payload; false when the kernel refused it.
  bool send_echo(net::Ipv4Address host, std::uint16_t identifier, std::uint16_t sequence) noexcept;

  // A datagram already queued, IPv4 header first and cut to `buffer`; absent when none is.
  std::optional<std::span<const std::uint8_t>> receive_now(std::span<std::uint8_t> buffer) noexcept;

  // The next datagram, waiting at most kMaxReceiveWait at a time and never set to wait past
  // `deadline`; failed and timed-out receives are retried. Absent once less than
  // kTimerResolution is left.
  std::optional<std::span<const std::uint8_t>> receive(std::span<std::uint8_t> buffer,
                                                       Clock::time_point deadline) noexcept;

 private:
  explicit IcmpSocket(int fd) noexcept : fd_(fd) {}
  bool set_receive_timeout(std::chrono::microseconds timeout) noexcept;

  int fd_ = -1;
  std::chrono::microseconds receive_timeout_{0};  // as last set; 0 while never set
};

}  // namespace zelkor::platform
