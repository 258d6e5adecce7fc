#include "py/object_cell.hpp"

#include "py/errors.hpp"

namespace zelkor::py {

PyObject* new_heap_type(PyType_Spec& spec) {
  PyObject* type = PyType_FromSpec(&spec);
  if (type == nullptr) throw ErrorAlreadySet{};
  return type;
}

PyObject* alloc_instance(PyObject* type) {
  auto* heap_type = reinterpret_cast<PyTypeObject*>(type);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(heap_type, Py_tp_alloc));
  PyObject* self = (alloc != nullptr ? alloc : PyType_GenericAlloc)(heap_type, 0);
  if (self == nullptr) throw ErrorAlreadySet{};
  return self;
}

void free_instance(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);
}

}  // namespace zelkor::py
