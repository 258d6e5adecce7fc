#include "bind/transport.hpp"

#include <array>
#include <optional>
#include <string>

#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/errors.hpp"
#include "py/native_object.hpp"
#include "py/ref.hpp"

namespace zelkor::bind {

using namespace py;

namespace {

constexpr std::array kValues{Transport::Serial, Transport::Usb, Transport::Tcp};

ObjectCell type_cell;
std::array<ObjectCell, 3> instance_cells;

Transport value_of_self(PyObject* self) {
  std::optional<Transport> value = transport_of(self);
  if (!value) raise(PyExc_TypeError, "expected a Transport object");
  return *value;
}

PyObject* transport_repr(PyObject* self) {
  return guarded<PyObject*>(nullptr, [&] {
    return new_str("Transport." + std::string(transport_variant_name(value_of_self(self))));
  });
}

PyObject* transport_int(PyObject* self) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* number = PyLong_FromLong(static_cast<long>(value_of_self(self)));
    if (number == nullptr) throw ErrorAlreadySet{};
    return number;
  });
}

PyObject* transport_richcompare(PyObject* self, PyObject* other, int op) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    std::optional<Transport> mine = transport_of(self);
    if (!mine) Py_RETURN_NOTIMPLEMENTED;
    bool equal = false;
    if (std::optional<Transport> theirs = transport_of(other)) {
      equal = *theirs == *mine;
    } else {
      const long number = PyLong_AsLong(other);
      if (number == -1 && PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        Py_RETURN_NOTIMPLEMENTED;
      }
      equal = number == static_cast<long>(*mine);
    }
    return PyBool_FromLong((op == Py_EQ) == equal);
  });
}

PyType_Slot transport_slots[] = {
    {Py_tp_doc, const_cast<char*>("Which physical transport was used to discover the device.")},
    {Py_tp_repr, reinterpret_cast<void*>(transport_repr)},
    {Py_nb_int, reinterpret_cast<void*>(transport_int)},
    {Py_tp_richcompare, reinterpret_cast<void*>(transport_richcompare)},
    {Py_tp_dealloc, reinterpret_cast<void*>(native_object_dealloc<Transport>)},
    {0, nullptr},
};

PyType_Spec transport_spec = {
    "builtins.Transport",
    sizeof(NativeObject<Transport>),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    transport_slots,
};

void fill_class_attributes(PyObject* type) {
  for (Transport value : kValues) {
    Ref instance = Ref::steal(transport_instance(value));
    const std::string name(transport_variant_name(value));
    if (PyObject_SetAttrString(type, name.c_str(), instance.get()) < 0) throw ErrorAlreadySet{};
  }
}

}  // namespace

PyObject* transport_type_object() {
  return type_cell.get([] { return new_heap_type(transport_spec); }, fill_class_attributes);
}

PyObject* transport_instance(Transport value) {
  PyObject* type = transport_type_object();
  PyObject* instance =
      instance_cells[static_cast<std::size_t>(value)].get([&] { return new_native_object(type, value); });
  Py_INCREF(instance);
  return instance;
}

std::optional<Transport> transport_of(PyObject* object) {
  PyObject* type = transport_type_object();
  if (Py_TYPE(object) != reinterpret_cast<PyTypeObject*>(type)) return std::nullopt;
  return native_value<Transport>(object);
}

}  // namespace zelkor::bind
