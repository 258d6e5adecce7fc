#pragma once
// An owned strong reference: released exactly once, also when an exception unwinds past it.

#include <utility>

#include "py/compat.hpp"

namespace zelkor::py {

class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  // A thread that a finalising interpreter ends (a forced unwind out of a wait for the GIL)
  // unwinds detached: what it still holds is leaked, as the interpreter leaks such a thread's
  // own objects, since touching a reference count without the GIL corrupts memory.
  ~Ref() {
    if (compat::thread_attached()) reset();
  }

  // Takes over a new reference (a C API result); nullptr stays empty.
  static Ref steal(PyObject* object) noexcept { return Ref(object); }
  // Takes a new reference to a borrowed object.
  static Ref borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return Ref(object);
  }

  PyObject* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  // Hands the reference to the caller (for returning to the interpreter).
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  void reset() noexcept { Py_CLEAR(object_); }

 private:
  explicit Ref(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace zelkor::py
