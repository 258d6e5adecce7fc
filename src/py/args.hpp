#pragma once
// Binding of call arguments to declared parameters, for vectorcall methods and for tp_new.
// The messages follow the interpreter's own wording for functions with named parameters.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "py/compat.hpp"

namespace zelkor::py {

struct Signature {
  const char* function;                   // "UsbDiscovery.__new__()"
  std::span<const char* const> names;     // all positional-or-keyword, in declared order
  std::size_t required;                   // the first `required` names must be given
};

// One slot per parameter: a borrowed object, or nullptr when the argument was not passed.
template <std::size_t N>
using BoundArgs = std::array<PyObject*, N>;

// Vectorcall form (METH_FASTCALL | METH_KEYWORDS). Raises TypeError and throws on a bad call.
void bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> out);
// tp_new form: a tuple and an optional dict.
void bind_arguments(const Signature& signature, PyObject* args, PyObject* kwargs, std::span<PyObject*> out);

// Runs one argument's conversion. A TypeError it raises (exactly TypeError, not a subclass) is
// replaced by TypeError "argument '{name}': {message}" that keeps the original's cause; any
// other exception passes unchanged.
template <class Convert>
auto convert_argument(const char* name, Convert&& convert) -> decltype(convert());
void rename_type_error(const char* name) noexcept;

}  // namespace zelkor::py

#include "py/errors.hpp"

template <class Convert>
auto zelkor::py::convert_argument(const char* name, Convert&& convert) -> decltype(convert()) {
  try {
    return convert();
  } catch (const ErrorAlreadySet&) {
    rename_type_error(name);
    throw;
  }
}
