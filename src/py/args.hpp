#pragma once
// Binding of call arguments to declared parameters, for vectorcall methods and for tp_new.
// The messages follow the interpreter's own wording for functions with named parameters.
//
// An argument is read by its parameter's name, checked when the binding compiles: the name
// that finds its slot is the name its conversion errors show, so no conversion can read
// another parameter's argument by a slip of an index.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "py/compat.hpp"
#include "py/convert.hpp"

namespace zelkor::py {

struct Signature {
  const char* function;                // "UsbDiscovery.__new__()"
  std::span<const char* const> names;  // all positional-or-keyword, in declared order
  std::size_t required;                // the first `required` names must be given
};

// Vectorcall form (METH_FASTCALL | METH_KEYWORDS): one slot per parameter in `out`, a borrowed
// object or nullptr when the argument was not passed. Raises TypeError and throws on a bad call.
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

// A parameter's name as a template argument.
template <std::size_t N>
struct ParameterName {
  consteval ParameterName(const char (&name)[N]) { std::copy_n(name, N, text); }  // NOLINT: implicit on purpose
  constexpr std::string_view view() const noexcept { return {text, N - 1}; }
  char text[N]{};
};

// The arguments of one call, bound to the parameters `Names` (all positional-or-keyword, in
// declared order). An argument is read by its name; a name that is not a parameter does not
// compile.
template <ParameterName... Names>
class Arguments {
 public:
  static constexpr std::array<const char*, sizeof...(Names)> kNames{Names.text...};

  // `function` names the callable in the errors ("UsbDiscovery.__new__()"); the first
  // `required` parameters must be given. Raise TypeError and throw on a bad call.
  static Arguments bind(const char* function, std::size_t required, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    Arguments bound;
    bind_arguments(Signature{function, kNames, required}, args, nargs, kwnames, bound.slots_);
    return bound;
  }
  static Arguments bind(const char* function, std::size_t required, PyObject* args, PyObject* kwargs) {
    Arguments bound;
    bind_arguments(Signature{function, kNames, required}, args, kwargs, bound.slots_);
    return bound;
  }

  // Borrowed; nullptr when the argument was not passed.
  template <ParameterName Name>
  PyObject* get() const noexcept {
    return slots_[index_of<Name>()];
  }

  // `convert(argument)`, the argument nullptr when it was not passed.
  template <ParameterName Name, class Convert>
  auto convert(Convert&& convert) const {
    return convert_argument(Name.text, [&] { return convert(get<Name>()); });
  }
  // nullopt when the argument was not passed or is None, else `convert(argument)`.
  template <ParameterName Name, class Convert>
  auto convert_optional(Convert&& convert) const {
    return convert_argument(Name.text, [&] { return optional_of(get<Name>(), convert); });
  }
  // `field = convert(argument)` when the argument was passed; otherwise `field` keeps its default.
  template <ParameterName Name, class Field, class Convert>
  void convert_into(Field& field, Convert&& convert) const {
    if (PyObject* argument = get<Name>()) field = convert_argument(Name.text, [&] { return convert(argument); });
  }

 private:
  template <ParameterName Name>
  static consteval std::size_t index_of() {
    constexpr std::array<std::string_view, sizeof...(Names)> names{Names.view()...};
    const auto found = std::find(names.begin(), names.end(), Name.view());
    if (found == names.end()) throw "not a parameter of this call";  // stops the compilation
    return static_cast<std::size_t>(found - names.begin());
  }

  std::array<PyObject*, sizeof...(Names)> slots_{};
};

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
