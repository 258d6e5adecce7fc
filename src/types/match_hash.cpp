#include "types/match_hash.hpp"

#include <bit>
#include <vector>

namespace zelkor {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t word, unsigned rounds) noexcept {
    v3 ^= word;
    for (unsigned i = 0; i < rounds; ++i) round();
    v0 ^= word;
  }
};

std::uint64_t load_le(const std::uint8_t* bytes, std::size_t count) noexcept {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i) word |= std::uint64_t{bytes[i]} << (8 * i);
  return word;
}

void append_le64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::uint64_t siphash(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1,
                      unsigned compression_rounds, unsigned finalisation_rounds) noexcept {
  SipState state{k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d, k0 ^ 0x6c7967656e657261, k1 ^ 0x7465646279746573};
  const std::size_t whole = bytes.size() - bytes.size() % 8;
  for (std::size_t i = 0; i < whole; i += 8) state.absorb(load_le(bytes.data() + i, 8), compression_rounds);
  // The last word carries the leftover bytes and, in its top byte, the length modulo 256.
  const std::uint64_t last = load_le(bytes.data() + whole, bytes.size() - whole) | (std::uint64_t{bytes.size()} << 56);
  state.absorb(last, compression_rounds);
  state.v2 ^= 0xff;
  for (unsigned i = 0; i < finalisation_rounds; ++i) state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::int64_t device_match_hash(const DeviceMatch& match) {
  std::vector<std::uint8_t> stream;
  stream.reserve(8 + match.address.size() + 1 + 8 + (match.response ? 8 + match.response->size() : 0));
  append_le64(stream, static_cast<std::uint64_t>(match.transport));
  stream.insert(stream.end(), match.address.begin(), match.address.end());
  stream.push_back(0xFF);
  append_le64(stream, match.response ? 1 : 0);
  if (match.response) {
    append_le64(stream, match.response->size());
    stream.insert(stream.end(), match.response->begin(), match.response->end());
  }
  const auto hash = static_cast<std::int64_t>(siphash13(stream, 0, 0));
  return hash == -1 ? -2 : hash;
}

}  // namespace zelkor
