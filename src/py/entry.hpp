#pragma once
// The wrapper around every function the interpreter calls: no C++ exception crosses into it.
// ErrorAlreadySet means a Python exception is pending; any other failure is internal and
// becomes the panic exception. A forced unwind (the interpreter ending a thread while it
// finalises) must keep unwinding, so it is rethrown and the wrappers are not noexcept.

#include <cxxabi.h>

#include <exception>
#include <new>

#include "error/panic.hpp"
#include "py/errors.hpp"

namespace zelkor::py {

template <class Result, class Body>
Result guarded(Result on_error, Body&& body) {
  try {
    return body();
  } catch (const ErrorAlreadySet&) {
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    set_panic(e.what());
  } catch (...) {
    set_panic("internal failure");
  }
  return on_error;
}

}  // namespace zelkor::py
