/*
 * Fills one slot per declared parameter from a call's arguments and raises the TypeError when the
 * call doesn't fit. Both binding forms clear the slots, copy the positionals, match keywords by
 * name and then look for missing required ones. That order matters, since a null slot is the sole
 * sign that a parameter has no argument yet. The error renaming runs later, when a bound argument
 * fails its conversion.
 */
#include "py/args.hpp"

#include <string>

#include "py/errors.hpp"
#include "py/ref.hpp"

namespace zelkor::py {
namespace {

std::string utf8_of(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) throw ErrorAlreadySet{};
  return std::string(data, static_cast<std::size_t>(size));
}

// `given` counts positionals alone. With 1 required of 3 names and 4 given, the text reads "takes
// from 1 to 3 positional arguments but 4 were given".
[[noreturn]] void too_many_positional(const Signature& signature, Py_ssize_t given) {
  const std::size_t max = signature.names.size();
  std::string message = signature.function;
  if (signature.required == max) {
    message += " takes " + std::to_string(max) + " positional arguments";
  } else {
    message += " takes from " + std::to_string(signature.required) + " to " + std::to_string(max) +
               " positional arguments";
  }
  message += " but " + std::to_string(given) + (given == 1 ? " was given" : " were given");
  raise(PyExc_TypeError, message);
}

void bind_keyword(const Signature& signature, PyObject* name, PyObject* value, std::span<PyObject*> out) {
  if (!PyUnicode_Check(name)) raise(PyExc_TypeError, std::string(signature.function) + " keywords must be strings");
  const std::string key = utf8_of(name);
  for (std::size_t i = 0; i < signature.names.size(); ++i) {
    if (key != signature.names[i]) continue;
    // A filled slot means a positional or an earlier keyword already supplied this parameter.
    if (out[i] != nullptr) {
      raise(PyExc_TypeError, std::string(signature.function) + " got multiple values for argument '" + key + "'");
    }
    out[i] = value;
    return;
  }
  raise(PyExc_TypeError, std::string(signature.function) + " got an unexpected keyword argument '" + key + "'");
}

void check_required(const Signature& signature, std::span<PyObject*> out) {
  std::size_t missing_count = 0;
  std::string names;
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (out[i] == nullptr) ++missing_count;
  }
  if (missing_count == 0) return;
  std::size_t listed = 0;
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (out[i] != nullptr) continue;
    ++listed;
    // The count from the first pass tells which name is last: three missing names read "'a', 'b'
    // and 'c'", two read "'a' and 'b'".
    if (listed > 1) names += listed == missing_count ? " and " : ", ";
    names += "'" + std::string(signature.names[i]) + "'";
  }
  raise(PyExc_TypeError, std::string(signature.function) + " missing " + std::to_string(missing_count) +
                             " required positional argument" + (missing_count == 1 ? "" : "s") + ": " + names);
}

}  // namespace

void bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> out) {
  for (auto& slot : out) slot = nullptr;
  // Must precede the copy: `out` has one slot per name, so a surplus positional would be written
  // past its end.
  if (static_cast<std::size_t>(nargs) > signature.names.size()) too_many_positional(signature, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) out[static_cast<std::size_t>(i)] = args[i];
  if (kwnames != nullptr) {
    const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    // Keyword values follow the positionals in `args`, in the order of `kwnames`: with nargs 2,
    // the second keyword's value is args[3].
    for (Py_ssize_t i = 0; i < count; ++i) bind_keyword(signature, PyTuple_GET_ITEM(kwnames, i), args[nargs + i], out);
  }
  check_required(signature, out);
}

void bind_arguments(const Signature& signature, PyObject* args, PyObject* kwargs, std::span<PyObject*> out) {
  for (auto& slot : out) slot = nullptr;
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  if (static_cast<std::size_t>(nargs) > signature.names.size()) too_many_positional(signature, nargs);
  // The slots borrow from the tuple, so they are valid only while the caller keeps it alive.
  for (Py_ssize_t i = 0; i < nargs; ++i) out[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(args, i);
  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(kwargs, &position, &key, &value)) bind_keyword(signature, key, value, out);
  }
  check_required(signature, out);
}

void rename_type_error(const char* name) noexcept {
  if (PyErr_Occurred() == nullptr) return;
  // Taken out of the thread state first, because PyObject_Str below must not run with an exception
  // pending.
  Ref original = Ref::steal(compat::take_raised_exception());
  if (Py_TYPE(original.get()) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
    compat::set_raised_exception(original.release());
    return;
  }
  Ref text = Ref::steal(PyObject_Str(original.get()));
  // From here on a failed step leaves its own error pending in place of the original, so the
  // caller still finds an exception set.
  if (!text) return;
  Ref message = Ref::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
  if (!message) return;
  Ref renamed = Ref::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
  if (!renamed) return;
  if (PyObject* cause = PyException_GetCause(original.get())) PyException_SetCause(renamed.get(), cause);  // steals
  compat::set_raised_exception(renamed.release());
}

}  // namespace zelkor::py
