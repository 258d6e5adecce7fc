#pragma once
// The one rule for reading unsigned numbers out of texts (addresses, info values, environment
// settings): one optional leading "+", then digits of the radix only, and the value must fit
// the width without wrapping.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelkor {

// bits is 8, 16, 32 or 64 and radix 10 or 16 (a-f and A-F); any other value throws Panic.
// nullopt for an empty text, a lone sign, a "-", any other character or a value that does not
// fit. Leading zeros are allowed.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned bits, unsigned radix);

}  // namespace zelkor
