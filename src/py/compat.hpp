#pragma once
// Every interpreter-version switch of the binding layer lives here.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace zelkor::py::compat {

inline bool is_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// Whether the calling thread holds the GIL. (Up to 3.11 the "current" thread state is one for
// the whole process, that of whichever thread holds the GIL, so it cannot tell; this compares
// it with the calling thread's own.) A thread that a finalising interpreter ends while it
// waits for the GIL unwinds without it.
inline bool thread_attached() noexcept { return PyGILState_Check() != 0; }

// Moves the pending exception out of the thread state (normalised); nullptr when none.
inline PyObject* take_raised_exception() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  return PyErr_GetRaisedException();
#else
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return nullptr;
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
#endif
}

inline void set_raised_exception(PyObject* exception) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(exception);
#else
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exception));
  Py_INCREF(type);
  PyErr_Restore(type, exception, PyException_GetTraceback(exception));
#endif
}

}  // namespace zelkor::py::compat

// The module declares it does not need the GIL only where the interpreter knows the slot.
#ifdef Py_mod_gil
#define ZELKOR_HAS_MOD_GIL 1
#else
#define ZELKOR_HAS_MOD_GIL 0
#endif
