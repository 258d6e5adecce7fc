#include "base/unsigned_number.hpp"

#include <limits>
#include <stdexcept>
#include <string>

namespace zelkor {
namespace {

std::optional<unsigned> digit_value(char c, unsigned radix) noexcept {
  unsigned value = radix;
  if (c >= '0' && c <= '9') {
    value = static_cast<unsigned>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    value = static_cast<unsigned>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    value = static_cast<unsigned>(c - 'A' + 10);
  }
  if (value >= radix) return std::nullopt;
  return value;
}

}  // namespace

DigitRun read_digits(std::string_view text, unsigned radix, std::uint64_t max) noexcept {
  DigitRun run;
  std::uint64_t value = 0;
  bool fits = true;
  for (const char c : text) {
    const std::optional<unsigned> digit = digit_value(c, radix);
    if (!digit) break;
    ++run.length;
    // value * radix + digit <= max, checked without overflowing 64 bits.
    if (fits && value > (max - *digit) / radix) fits = false;
    if (fits) value = value * radix + *digit;
  }
  if (run.length > 0 && fits) run.value = value;
  return run;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::size_t max_digits, std::uint64_t max) noexcept {
  const DigitRun run = read_digits(text, 10, max);
  if (run.length != text.size() || run.length > max_digits) return std::nullopt;
  return run.value;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned bits, unsigned radix) {
  if ((bits != 8 && bits != 16 && bits != 32 && bits != 64) || (radix != 10 && radix != 16)) {
    throw std::invalid_argument("parse_unsigned: unsupported width " + std::to_string(bits) + " or radix " +
                                std::to_string(radix));
  }
  const std::uint64_t max = bits == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bits) - 1;
  if (text.starts_with('+')) text.remove_prefix(1);
  const DigitRun run = read_digits(text, radix, max);
  if (run.length != text.size()) return std::nullopt;
  return run.value;
}

}  // namespace zelkor
