#pragma once
// Leaving and entering the interpreter. A thread that re-attaches while the interpreter
// finalises is ended there with a forced unwind (pthread_exit), which has to pass through
// our frames: nothing on its way may release the GIL or drop a reference (see Ref), and it must
// never meet a C++ exception already in flight, which would terminate the process.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "py/compat.hpp"
#include "runtime/thread.hpp"

namespace zelkor::py {

// Runs `body` detached from the interpreter and re-attaches after it has ended. What `body`
// throws is held across the re-attach and rethrown after it, so the re-attach never happens
// while an exception unwinds. `body` must not touch the interpreter.
template <class Body>
std::invoke_result_t<Body&> without_gil(Body&& body) {
  using Result = std::invoke_result_t<Body&>;
  if constexpr (std::is_void_v<Result>) {
    without_gil([&body] {
      body();
      return true;
    });
  } else {
    std::optional<Result> result;
    std::exception_ptr failure;
    PyThreadState* state = PyEval_SaveThread();
    try {
      result.emplace(body());
    } catch (...) {
      if (rt::forced_unwind_in_flight()) throw;  // the thread is ending: it never re-attaches
      failure = std::current_exception();
    }
    PyEval_RestoreThread(state);
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

// Attaches a thread that may not hold the lock (a foreign thread) for the scope. When the
// thread is being ended by the finalising interpreter it is no longer attached, and the
// release is skipped.
class GilAcquire {
 public:
  GilAcquire() noexcept(false) : state_(PyGILState_Ensure()) {}
  GilAcquire(const GilAcquire&) = delete;
  GilAcquire& operator=(const GilAcquire&) = delete;
  ~GilAcquire() {
    if (compat::thread_is_attached()) PyGILState_Release(state_);
  }

 private:
  PyGILState_STATE state_;
};

}  // namespace zelkor::py
