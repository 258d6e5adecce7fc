#pragma once
// A Python object that holds one native value: constructed in place after allocation,
// destroyed before the memory goes back to the type's free function.

#include <new>
#include <utility>

#include "py/object_cell.hpp"

namespace zelkor::py {

template <class T>
struct NativeObject {
  PyObject_HEAD
  T value;
};

template <class T>
T& native_value(PyObject* self) noexcept {
  return reinterpret_cast<NativeObject<T>*>(self)->value;
}

// A new instance of `type` that takes over `value`.
template <class T>
PyObject* new_native_object(PyObject* type, T value) {
  PyObject* self = alloc_instance(type);
  new (&native_value<T>(self)) T(std::move(value));
  return self;
}

template <class T>
void native_object_dealloc(PyObject* self) {
  native_value<T>(self).~T();
  free_instance(self);
}

}  // namespace zelkor::py
