#include "net/icmp_packet.hpp"

namespace zelkor::net {
namespace {

constexpr std::size_t kMinIpv4HeaderBytes = 20;
constexpr std::uint8_t kProtocolIcmp = 1;
constexpr std::uint8_t kTypeEchoReply = 0;
constexpr std::uint8_t kTypeEchoRequest = 8;

std::uint16_t load_be16(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void store_be16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) noexcept {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

}  // namespace

std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes) noexcept {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += load_be16(bytes, i);
  if (bytes.size() % 2 != 0) sum += static_cast<std::uint64_t>(bytes.back()) << 8;
  while (sum > 0xffff) sum = (sum >> 16) + (sum & 0xffff);
  return static_cast<std::uint16_t>(~sum);
}

std::array<std::uint8_t, kEchoHeaderBytes> echo_request(std::uint16_t identifier, std::uint16_t sequence) noexcept {
  std::array<std::uint8_t, kEchoHeaderBytes> message{};
  message[0] = kTypeEchoRequest;
  store_be16(message, 4, identifier);
  store_be16(message, 6, sequence);
  store_be16(message, 2, internet_checksum(message));
  return message;
}

std::optional<EchoReply> parse_icmp_echo_reply(std::span<const std::uint8_t> datagram) noexcept {
  if (datagram.size() < kMinIpv4HeaderBytes) return std::nullopt;
  if (datagram[0] >> 4 != 4) return std::nullopt;
  const std::size_t header_bytes = static_cast<std::size_t>(datagram[0] & 0x0f) * 4;
  if (header_bytes < kMinIpv4HeaderBytes) return std::nullopt;
  const std::size_t needed = header_bytes + kEchoHeaderBytes;
  if (datagram.size() < needed || load_be16(datagram, 2) < needed) return std::nullopt;
  if (datagram[9] != kProtocolIcmp) return std::nullopt;
  const auto icmp = datagram.subspan(header_bytes, kEchoHeaderBytes);
  if (icmp[0] != kTypeEchoReply) return std::nullopt;
  return EchoReply{Ipv4Address::from_bytes({datagram[12], datagram[13], datagram[14], datagram[15]}),
                   load_be16(icmp, 4), load_be16(icmp, 6)};
}

}  // namespace zelkor::net
