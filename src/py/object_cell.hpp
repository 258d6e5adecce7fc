#pragma once
// A process-wide cell holding one Python object for the life of the process (type objects,
// cached instances). Filled at most once; a failed build leaves it empty for a later try.
// While a thread fills it, that thread's own nested requests get the object being filled;
// other threads wait, detached from the interpreter, until it is complete.

#include <atomic>
#include <mutex>
#include <thread>

#include "py/compat.hpp"
#include "py/gil.hpp"

namespace zelkor::py {

class ObjectCell {
 public:
  // `build` returns a new reference (or throws with a Python error set); `fill` completes it.
  // Returns a borrowed reference: the cell keeps the object alive.
  template <class Build, class Fill>
  PyObject* get(Build&& build, Fill&& fill) {
    if (PyObject* object = ready_.load(std::memory_order_acquire)) return object;
    if (filler_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return partial_;
    if (!mutex_.try_lock()) without_gil([this] { mutex_.lock(); });
    std::unique_lock lock(mutex_, std::adopt_lock);
    if (PyObject* object = ready_.load(std::memory_order_acquire)) return object;
    partial_ = build();
    filler_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    try {
      fill(partial_);
    } catch (...) {
      filler_.store(std::thread::id{}, std::memory_order_relaxed);
      // A thread ended by the finalising interpreter no longer holds the GIL: leak instead.
      if (compat::thread_is_attached()) Py_DECREF(partial_);
      partial_ = nullptr;
      throw;
    }
    filler_.store(std::thread::id{}, std::memory_order_relaxed);
    ready_.store(partial_, std::memory_order_release);
    return partial_;
  }

  template <class Build>
  PyObject* get(Build&& build) {
    return get(std::forward<Build>(build), [](PyObject*) {});
  }

 private:
  std::atomic<PyObject*> ready_{nullptr};
  std::atomic<std::thread::id> filler_{};
  PyObject* partial_ = nullptr;
  std::mutex mutex_;
};

// Creates a heap type from `spec` with `object` as its base; throws with the error set.
PyObject* new_heap_type(PyType_Spec& spec);

// Allocates an instance of `type` through its own allocator; throws with the error set.
PyObject* alloc_instance(PyObject* type);

// Frees an instance through its type's free slot and drops the instance's reference to its
// heap type. Call after the native value has been destroyed.
void free_instance(PyObject* self) noexcept;

}  // namespace zelkor::py
