#pragma once
// The binding layer's C++ tests run inside an interpreter of their own (tests/bind/main.cpp)
// with the module built in and imported; the test thread holds the GIL throughout.

#include "py/ref.hpp"

namespace zelkor::testing {

// Runs `statements` in the tests' globals, where `zelkor` is the module and `token` a
// CancellationToken; fails the test on an exception.
void run_python(const char* statements);
// Evaluates `expression` in those globals; an empty Ref, with the exception printed, when it raises.
py::Ref eval_python(const char* expression);

}  // namespace zelkor::testing
