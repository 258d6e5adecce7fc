#pragma once
// Exceptions inside the binding layer. Binding code signals "a Python exception is set" by
// throwing ErrorAlreadySet; the entry wrapper (entry.hpp) turns that into a NULL/-1 return.

#include <string>
#include <string_view>

#include "error/python_exception.hpp"
#include "py/compat.hpp"

namespace zelkor::py {

struct ErrorAlreadySet {};

// Sets `type` with `message` and throws ErrorAlreadySet.
[[noreturn]] void raise(PyObject* type, std::string_view message);
// Throws ErrorAlreadySet if the interpreter has an exception pending, e.g. after a C API call
// whose error return is ambiguous.
void throw_if_error();
// Sets the exception a run's error converts to (no throw).
void set_pending_error(const PendingPyError& error);
// Raises what a run's error converts to (error_into_pyerr) and throws ErrorAlreadySet.
[[noreturn]] void raise_run_error(ZelkorError error);

// The process-wide panic exception class, derived from BaseException so that
// `except Exception` does not swallow an internal failure. Not published in the module.
PyObject* panic_exception_type();
// Sets the panic exception with `message`; never throws.
void set_panic(std::string_view message) noexcept;

// "'{qualname}' object is not an instance of '{expected}'", or "'None' is not ..." for None.
[[noreturn]] void raise_not_instance(PyObject* object, std::string_view expected);

}  // namespace zelkor::py
