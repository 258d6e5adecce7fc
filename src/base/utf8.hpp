#pragma once
// UTF-8 as Unicode defines it well-formed: shortest forms only, no surrogates, nothing past
// U+10FFFF. Texts from the operating system pass through to_valid_utf8 before they enter a
// record, so every address and info text is valid.

#include <cstddef>
#include <string>
#include <string_view>

namespace zelkor {

// One step of decoding at the start of `bytes` (which must not be empty). A well-formed
// sequence gives its code point and length; otherwise `valid` is false and `length` covers
// the maximal subpart: the longest prefix of a well-formed sequence, at least one byte.
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
Utf8Step decode_utf8_step(std::string_view bytes) noexcept;

bool is_valid_utf8(std::string_view bytes) noexcept;

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD; valid input is returned
// unchanged.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace zelkor
