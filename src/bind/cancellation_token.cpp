#include "bind/cancellation_token.hpp"

#include "py/args.hpp"
#include "py/entry.hpp"
#include "py/errors.hpp"
#include "py/native_object.hpp"

namespace zelkor::bind {

using namespace py;

namespace {

ObjectCell type_cell;

std::atomic<bool>& flag_of(PyObject* self) { return *native_value<CancelFlag>(self); }

PyObject* token_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&] {
    (void)Arguments<>::bind("CancellationToken.__new__()", 0, args, kwargs);
    return new_native_object(reinterpret_cast<PyObject*>(type), make_cancel_flag());
  });
}

PyObject* token_cancel(PyObject* self, PyObject*) {
  flag_of(self).store(true, std::memory_order_relaxed);
  Py_RETURN_NONE;
}

PyObject* token_is_cancelled(PyObject* self, PyObject*) {
  return PyBool_FromLong(flag_of(self).load(std::memory_order_relaxed));
}

PyObject* token_reset(PyObject* self, PyObject*) {
  flag_of(self).store(false, std::memory_order_relaxed);
  Py_RETURN_NONE;
}

PyMethodDef token_methods[] = {
    {"cancel", token_cancel, METH_NOARGS, "cancel($self)\n--\n\nCancel the operation."},
    {"is_cancelled", token_is_cancelled, METH_NOARGS,
     "is_cancelled($self)\n--\n\nCheck if cancellation has been requested."},
    {"reset", token_reset, METH_NOARGS, "reset($self)\n--\n\nReset the token for reuse."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot token_slots[] = {
    {Py_tp_doc,
     const_cast<char*>("CancellationToken()\n--\n\nToken that can be used to cancel ongoing discovery operations.")},
    {Py_tp_new, reinterpret_cast<void*>(token_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(native_object_dealloc<CancelFlag>)},
    {Py_tp_methods, token_methods},
    {0, nullptr},
};

PyType_Spec token_spec = {
    "builtins.CancellationToken", sizeof(NativeObject<CancelFlag>), 0, Py_TPFLAGS_DEFAULT, token_slots};

}  // namespace

PyObject* cancellation_token_type_object() {
  return type_cell.get([] { return new_heap_type(token_spec); });
}

CancelFlag to_cancel_flag(PyObject* object) {
  if (object == nullptr || object == Py_None) return nullptr;
  if (!PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(cancellation_token_type_object()))) {
    raise_not_instance(object, "CancellationToken");
  }
  return native_value<CancelFlag>(object);
}

}  // namespace zelkor::bind
