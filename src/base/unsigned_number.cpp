#include "base/unsigned_number.hpp"

#include <limits>
#include <string>

#include "error/panic.hpp"

namespace zelkor {
namespace {

std::optional<unsigned> digit_value(char c, unsigned radix) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (radix == 16) {
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned bits, unsigned radix) {
  if ((bits != 8 && bits != 16 && bits != 32 && bits != 64) || (radix != 10 && radix != 16)) {
    throw Panic("parse_unsigned: unsupported width " + std::to_string(bits) + " or radix " + std::to_string(radix));
  }
  const std::uint64_t max = bits == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bits) - 1;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const std::optional<unsigned> digit = digit_value(c, radix);
    if (!digit) return std::nullopt;
    // value * radix + digit <= max, checked without overflowing 64 bits.
    if (value > (max - *digit) / radix) return std::nullopt;
    value = value * radix + *digit;
  }
  return value;
}

}  // namespace zelkor
