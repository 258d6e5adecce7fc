#pragma once
// The one reader of unsigned numbers in texts: addresses, prefixes, ports, info values and
// environment settings all read their digits here. Digits of the radix only (a-f and A-F for
// 16), leading zeros allowed, and the value must fit without wrapping.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelkor {

// The run of digits of `radix` (2..16) at the start of `text`: its length, however long, and
// its value unless that is above `max`. A run of length 0 has no value.
struct DigitRun {
  std::size_t length = 0;
  std::optional<std::uint64_t> value;
};
DigitRun read_digits(std::string_view text, unsigned radix, std::uint64_t max) noexcept;

// A whole text of one to `max_digits` decimal digits with a value of at most `max`; no sign.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::size_t max_digits, std::uint64_t max) noexcept;

// One optional leading "+", then digits only, the value within `bits` (8, 16, 32 or 64) in
// `radix` (10 or 16). nullopt for an empty text, a lone sign, a "-", any other character or a
// value that does not fit. Any other width or radix is a caller's fault: std::invalid_argument.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned bits, unsigned radix);

}  // namespace zelkor
