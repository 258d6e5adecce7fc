#pragma once

#include "py/compat.hpp"

namespace zelkor::bind {

// A new function object `local_subnets` bound to `module`.
PyObject* new_local_subnets_function(PyObject* module);

}  // namespace zelkor::bind
