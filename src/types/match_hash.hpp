#pragma once
// The fixed-key hash of a record, the same in every process: SipHash-1-3 with the key 0, 0
// over the transport, the address and the response (info takes no part).

#include <cstdint>
#include <span>

#include "types/device_match.hpp"

namespace zelkor {

// SipHash with `compression_rounds` rounds per 8-byte word and `finalisation_rounds` at the
// end, keyed by the 128-bit key (k0, k1); the 64-bit result.
std::uint64_t siphash(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1,
                      unsigned compression_rounds, unsigned finalisation_rounds) noexcept;

// SipHash-1-3.
inline std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1) noexcept {
  return siphash(bytes, k0, k1, 1, 3);
}

// SipHash-1-3 with key 0, 0 over: the transport value as 8 bytes little-endian; the address
// bytes and 0xFF; the response's presence (0 or 1) as 8 bytes; when present, its length as 8
// bytes and its bytes. Read as signed, with -1 turned into -2 (Python reserves -1).
std::int64_t device_match_hash(const DeviceMatch& match);

}  // namespace zelkor
