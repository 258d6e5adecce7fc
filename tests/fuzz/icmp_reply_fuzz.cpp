// fuzz-sources: src/net/icmp_packet.cpp
// The echo reply parser on arbitrary datagrams: no read outside the input (AddressSanitizer), no
// undefined behaviour, and a reply only where the bytes hold one, with the fields where they are.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "net/icmp_packet.hpp"

namespace {

std::uint16_t be16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }

void check(const zelkor::net::EchoReply& reply, std::span<const std::uint8_t> datagram) {
  if (datagram.size() < 28 || datagram[0] >> 4 != 4) std::abort();
  const std::size_t header = static_cast<std::size_t>(datagram[0] & 0x0f) * 4;
  if (header < 20 || datagram.size() < header + 8 || be16(&datagram[2]) < header + 8) std::abort();
  if (datagram[9] != 1 || datagram[header] != 0) std::abort();
  const auto source = reply.source.bytes();
  for (std::size_t i = 0; i < 4; ++i) {
    if (source[i] != datagram[12 + i]) std::abort();
  }
  if (reply.identifier != be16(&datagram[header + 4]) || reply.sequence != be16(&datagram[header + 6])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);
  if (const auto reply = zelkor::net::parse_icmp_echo_reply(datagram)) check(*reply, datagram);
  // Whatever the fields, a request we build sums to zero as its receiver checks it.
  if (size >= 4) {
    const auto request = zelkor::net::echo_request(be16(data), be16(data + 2));
    if (zelkor::net::internet_checksum(request) != 0) std::abort();
  }
  return 0;
}
