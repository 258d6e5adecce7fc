#pragma once
// The Python class Transport: three cached instances, one per value.

#include <optional>

#include "py/compat.hpp"
#include "types/transport.hpp"

namespace zelkor::bind {

// Borrowed; created on first use. Throws with the Python error set when creation fails.
PyObject* transport_type_object();
// New reference to the one object of `value` (the class attribute of that name).
PyObject* transport_instance(Transport value);
// The value of a Transport instance, or nullopt for any other object.
std::optional<Transport> transport_of(PyObject* object);

}  // namespace zelkor::bind
