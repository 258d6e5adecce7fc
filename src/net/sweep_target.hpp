#pragma once
// One socket address to probe, its match-address text and its system socket address.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "net/ip_address.hpp"

namespace zelkor::net {

// An IPv4 address and port, or an IPv6 address and port with flow info and scope id. The sweep
// makes IPv6 targets with both 0; an IPv4 target has both 0 always.
class SweepTarget {
 public:
  SweepTarget(Ipv4Address address, std::uint16_t port) noexcept : address_(address), port_(port) {}
  SweepTarget(const Ipv6Address& address, std::uint16_t port, std::uint32_t flow_info = 0,
              std::uint32_t scope_id = 0) noexcept
      : address_(address), port_(port), flow_info_(flow_info), scope_id_(scope_id) {}
  SweepTarget(const IpAddress& address, std::uint16_t port) noexcept : address_(address), port_(port) {}

  const IpAddress& address() const noexcept { return address_; }
  std::uint16_t port() const noexcept { return port_; }
  std::uint32_t flow_info() const noexcept { return flow_info_; }
  std::uint32_t scope_id() const noexcept { return scope_id_; }

  friend bool operator==(const SweepTarget&, const SweepTarget&) = default;

 private:
  IpAddress address_;
  std::uint16_t port_;
  std::uint32_t flow_info_ = 0;
  std::uint32_t scope_id_ = 0;
};

// The match address: "192.0.2.7:502", "[2001:db8::17]:502", with "%" and the scope id inside
// the brackets only when the scope id is not 0. The flow info never shows.
std::string to_string(const SweepTarget& target);

// A sockaddr_in or sockaddr_in6 held in a sockaddr_storage, with the length to pass along.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* get() const noexcept { return reinterpret_cast<const sockaddr*>(&storage); }
};

SocketAddress to_sockaddr(const SweepTarget& target) noexcept;
// Absent unless `address` is an AF_INET or AF_INET6 address of at least its family's length.
std::optional<SweepTarget> from_sockaddr(const sockaddr* address, socklen_t length) noexcept;

}  // namespace zelkor::net

template <>
struct std::hash<zelkor::net::SweepTarget> {
  std::size_t operator()(const zelkor::net::SweepTarget& target) const noexcept;
};
