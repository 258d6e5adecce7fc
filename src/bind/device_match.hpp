#pragma once
// The Python class DeviceMatch: one immutable record behind read-only getters.

#include "py/compat.hpp"
#include "types/device_match.hpp"

namespace zelkor::bind {

// Borrowed; created on first use. Throws with the Python error set when creation fails.
PyObject* device_match_type_object();
// A new Python object that takes over `record`.
PyObject* wrap_device_match(DeviceMatch record);

}  // namespace zelkor::bind
