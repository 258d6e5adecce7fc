#pragma once
// The Python class CancellationToken: a handle on one shared cancel flag.

#include "py/compat.hpp"
#include "types/cancel_flag.hpp"

namespace zelkor::bind {

// Borrowed; created on first use. Throws with the Python error set when creation fails.
PyObject* cancellation_token_type_object();
// For discovery constructors: absent or None gives no flag; a token gives a new share of its
// flag; anything else raises TypeError (not an instance of 'CancellationToken').
CancelFlag to_cancel_flag(PyObject* object);

}  // namespace zelkor::bind
