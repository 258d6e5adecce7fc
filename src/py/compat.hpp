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

// True while this thread is attached to the interpreter (holds the GIL). False on a thread
// that a finalising interpreter ends with a forced unwind: it is ended before it re-attaches,
// so what unwinds must neither drop references nor release the GIL. On 3.11 the current thread
// state is a process-wide value (the holder's), so this thread's own state is compared with it;
// this thread's state is gone once the interpreter is torn down, which also reads as detached.
inline bool thread_is_attached() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return PyThreadState_GetUnchecked() != nullptr;
#else
  PyThreadState* own = PyGILState_GetThisThreadState();
  return own != nullptr && own == _PyThreadState_UncheckedGet();
#endif
}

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
