#pragma once
// What the boundary raises for a run's error, described without touching the interpreter so
// that it can be made on a thread that does not hold the GIL.

#include <string>

#include "error/zelkor_error.hpp"

namespace zelkor {

enum class PyExceptionKind {
  ValueError,
  RuntimeError,
};

struct PendingPyError {
  PyExceptionKind kind;
  std::string message;
};

// Consumes the error: an invalid subnet becomes ValueError, every other variant RuntimeError,
// with the error's text as the one argument.
PendingPyError error_into_pyerr(ZelkorError error);

}  // namespace zelkor
