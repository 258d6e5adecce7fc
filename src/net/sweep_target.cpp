#include "net/sweep_target.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace zelkor::net {
namespace {

// The splitmix64 finaliser: spreads every input bit over the whole word.
std::uint64_t mix(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

std::uint64_t load_be64(const std::uint8_t* bytes) noexcept {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

std::string to_string(const SweepTarget& target) {
  std::string text;
  if (const auto* v4 = std::get_if<Ipv4Address>(&target.address())) {
    text = to_string(*v4);
  } else {
    text = "[" + to_string(std::get<Ipv6Address>(target.address()));
    if (target.scope_id() != 0) text += "%" + std::to_string(target.scope_id());
    text += "]";
  }
  return text + ":" + std::to_string(target.port());
}

SocketAddress to_sockaddr(const SweepTarget& target) noexcept {
  SocketAddress result;
  if (const auto* v4 = std::get_if<Ipv4Address>(&target.address())) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(target.port());
    in.sin_addr.s_addr = htonl(v4->value);
    std::memcpy(&result.storage, &in, sizeof in);
    result.length = sizeof in;
  } else {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(target.port());
    in6.sin6_flowinfo = htonl(target.flow_info());
    std::memcpy(&in6.sin6_addr, std::get<Ipv6Address>(target.address()).bytes.data(), 16);
    in6.sin6_scope_id = target.scope_id();
    std::memcpy(&result.storage, &in6, sizeof in6);
    result.length = sizeof in6;
  }
  return result;
}

std::optional<SweepTarget> from_sockaddr(const sockaddr* address, socklen_t length) noexcept {
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sa_family_t))) return std::nullopt;
  // Copied out, since the caller's buffer need not be aligned for the family's struct.
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    return SweepTarget(Ipv4Address{ntohl(in.sin_addr.s_addr)}, ntohs(in.sin_port));
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6;
    std::memcpy(&in6, address, sizeof in6);
    Ipv6Address ip;
    std::memcpy(ip.bytes.data(), &in6.sin6_addr, 16);
    return SweepTarget(ip, ntohs(in6.sin6_port), ntohl(in6.sin6_flowinfo), in6.sin6_scope_id);
  }
  return std::nullopt;
}

}  // namespace zelkor::net

std::size_t std::hash<zelkor::net::SweepTarget>::operator()(const zelkor::net::SweepTarget& target) const noexcept {
  using namespace zelkor::net;
  if (const auto* v4 = std::get_if<Ipv4Address>(&target.address())) {
    return static_cast<std::size_t>(mix(std::uint64_t{v4->value} << 16 | target.port()));
  }
  const auto& bytes = std::get<Ipv6Address>(target.address()).bytes;
  std::uint64_t h = mix(load_be64(bytes.data()));
  h = mix(h ^ load_be64(bytes.data() + 8));
  h = mix(h ^ (std::uint64_t{target.flow_info()} << 32 | target.scope_id()));
  return static_cast<std::size_t>(mix(h ^ target.port() ^ (std::uint64_t{1} << 63)));
}
