#pragma once
// Conversions from Python objects to the native values of options and records. Each raises a
// Python exception and throws ErrorAlreadySet on failure; callers wrap them in
// convert_argument() so that a TypeError names the argument.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "py/compat.hpp"
#include "base/bytes.hpp"

namespace zelkor::py {

// 8-, 16- and 32-bit (bits < 64): through the interpreter's signed 64-bit conversion (__index__ included),
// then "out of range integral type conversion attempted" outside the width.
std::uint64_t to_unsigned_bits(PyObject* object, unsigned bits);
template <class T>
T to_unsigned(PyObject* object) {
  static_assert(sizeof(T) < 8);
  return static_cast<T>(to_unsigned_bits(object, 8 * sizeof(T)));
}
// 64-bit: the interpreter's unsigned conversion, after __index__ for non-int objects.
std::uint64_t to_u64(PyObject* object);

// True or False only; a numpy boolean by its truth value.
bool to_bool(PyObject* object);

// A str (or subclass) as UTF-8; a lone surrogate raises the interpreter's UnicodeEncodeError.
std::string to_text(PyObject* object);

// bytes and bytearray (or subclasses) copied; str refused; any other sequence item by item
// as unsigned 8-bit integers.
Bytes to_bytes(PyObject* object);

// A sequence other than str, item by item.
std::vector<std::uint64_t> to_unsigned_list(PyObject* object, unsigned bits);
std::vector<std::string> to_text_list(PyObject* object);

// None or absent (nullptr) gives nullopt; anything else goes through `convert`.
template <class Convert>
auto optional_of(PyObject* object, Convert&& convert) -> std::optional<decltype(convert(object))> {
  if (object == nullptr || object == Py_None) return std::nullopt;
  return convert(object);
}

// A str made from text that is valid UTF-8 by construction of every record.
PyObject* new_str(std::string_view utf8);
PyObject* new_bytes(const Bytes& bytes);

}  // namespace zelkor::py
