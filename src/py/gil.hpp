#pragma once
// Scoped release and re-acquisition of the interpreter lock.

#include "py/compat.hpp"

namespace zelkor::py {

// Detaches the calling thread from the interpreter for the scope, re-attaching on every exit
// path, unwinding included. Re-attaching during finalisation ends the thread with a forced
// unwind, so the destructor must be allowed to throw.
class GilRelease {
 public:
  GilRelease() noexcept : state_(PyEval_SaveThread()) {}
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;
  ~GilRelease() noexcept(false) { PyEval_RestoreThread(state_); }

 private:
  PyThreadState* state_;
};

// Attaches a thread that may not hold the lock (a foreign thread) for the scope. Python code
// run inside may give the lock up for a moment; should the interpreter begin finalising then,
// taking it back ends the thread with a forced unwind, which leaves this scope detached, with
// nothing to release.
class GilAcquire {
 public:
  GilAcquire() noexcept(false) : state_(PyGILState_Ensure()) {}
  GilAcquire(const GilAcquire&) = delete;
  GilAcquire& operator=(const GilAcquire&) = delete;
  ~GilAcquire() {
    if (compat::thread_attached()) PyGILState_Release(state_);
  }

 private:
  PyGILState_STATE state_;
};

}  // namespace zelkor::py
