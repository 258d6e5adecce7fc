#pragma once

#include "py/compat.hpp"

namespace zelkor::bind {

// Borrowed; created on first use. Throws with the Python error set when creation fails.
PyObject* serial_discovery_type_object();

}  // namespace zelkor::bind
