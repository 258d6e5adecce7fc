#include "bind/device_match.hpp"

#include <string>
#include <utility>

#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/errors.hpp"
#include "py/native_object.hpp"
#include "py/ref.hpp"
#include "types/match_hash.hpp"
#include "types/match_properties.hpp"
#include "types/match_repr.hpp"
#include "bind/transport.hpp"

namespace zelkor::bind {

using namespace py;

namespace {

ObjectCell type_cell;

const DeviceMatch& record_of(PyObject* self) { return native_value<DeviceMatch>(self); }

bool is_device_match(PyObject* object) {
  return PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(device_match_type_object())) != 0;
}

Transport to_transport(PyObject* object) {
  std::optional<Transport> transport = transport_of(object);
  if (!transport) raise_not_instance(object, "Transport");
  return *transport;
}

InfoMap info_from_dict(PyObject* object) {
  if (object == nullptr || object == Py_None) return {};
  if (!PyDict_Check(object)) raise_not_instance(object, "dict");
  const Py_ssize_t length = PyDict_Size(object);
  InfoMap info;
  info.reserve(static_cast<std::size_t>(length));
  Py_ssize_t position = 0;
  Py_ssize_t seen = 0;
  PyObject *key = nullptr, *value = nullptr;
  while (PyDict_Next(object, &position, &key, &value)) {
    // Owned references: on an interpreter without a GIL another thread may change the dict.
    Ref held_key = Ref::borrow(key), held_value = Ref::borrow(value);
    if (++seen > length) throw Panic("dictionary keys changed during iteration");
    std::string text_key = to_text(held_key.get());
    info.insert_or_assign(std::move(text_key), to_text(held_value.get()));
    if (PyDict_Size(object) != length) throw Panic("dictionary changed size during iteration");
  }
  return info;
}

PyObject* device_match_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&] {
    const auto bound = Arguments<"transport", "address", "response", "info">::bind("DeviceMatch.__new__()", 2, args, kwargs);
    DeviceMatch record;
    record.transport = bound.convert<"transport">(to_transport);
    record.address = bound.convert<"address">(to_text);
    record.response = bound.convert_optional<"response">(to_bytes);
    record.info = bound.convert<"info">(info_from_dict);
    return new_native_object(reinterpret_cast<PyObject*>(type), std::move(record));
  });
}

PyObject* device_match_repr(PyObject* self) {
  return guarded<PyObject*>(nullptr, [&] { return new_str(zelkor::device_match_repr(record_of(self))); });
}

Py_hash_t device_match_hash_slot(PyObject* self) {
  return guarded<Py_hash_t>(-1, [&] { return static_cast<Py_hash_t>(zelkor::device_match_hash(record_of(self))); });
}

PyObject* device_match_richcompare(PyObject* self, PyObject* other, int op) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    if (op == Py_NE) {
      // The negation of the full `==`, so the interpreter's fallbacks apply to foreign types.
      Ref equal = Ref::steal(PyObject_RichCompare(self, other, Py_EQ));
      if (!equal) throw ErrorAlreadySet{};
      const int truth = PyObject_IsTrue(equal.get());
      if (truth < 0) throw ErrorAlreadySet{};
      return PyBool_FromLong(!truth);
    }
    if ((op != Py_EQ && op != Py_LT) || !is_device_match(other)) Py_RETURN_NOTIMPLEMENTED;
    const DeviceMatch& mine = record_of(self);
    const DeviceMatch& theirs = record_of(other);
    return PyBool_FromLong(op == Py_EQ ? mine == theirs : address_less(mine, theirs));
  });
}

template <class Value>
PyObject* optional_int(const std::optional<Value>& value) {
  if (!value) Py_RETURN_NONE;
  PyObject* number = PyLong_FromUnsignedLongLong(*value);
  if (number == nullptr) throw ErrorAlreadySet{};
  return number;
}

// Getters: each builds its result anew from the record.
template <PyObject* (*Get)(const DeviceMatch&)>
PyObject* getter(PyObject* self, void*) {
  return guarded<PyObject*>(nullptr, [&] { return Get(record_of(self)); });
}

PyObject* get_transport(const DeviceMatch& record) { return transport_instance(record.transport); }
PyObject* get_address(const DeviceMatch& record) { return new_str(record.address); }
PyObject* get_response(const DeviceMatch& record) {
  if (!record.response) Py_RETURN_NONE;
  return new_bytes(*record.response);
}
PyObject* get_info(const DeviceMatch& record) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) throw ErrorAlreadySet{};
  for (const auto& [key, value] : record.info) {
    Ref py_key = Ref::steal(new_str(key));
    Ref py_value = Ref::steal(new_str(value));
    if (PyDict_SetItem(dict.get(), py_key.get(), py_value.get()) < 0) throw ErrorAlreadySet{};
  }
  return dict.release();
}
PyObject* get_baud_rate(const DeviceMatch& record) { return optional_int(baud_rate_from_info(record)); }
PyObject* get_host(const DeviceMatch& record) {
  std::optional<std::string_view> host = tcp_host_from_address(record);
  if (!host) Py_RETURN_NONE;
  return new_str(*host);
}
PyObject* get_port(const DeviceMatch& record) { return optional_int(tcp_port_from_address(record)); }
PyObject* get_vendor_id(const DeviceMatch& record) { return optional_int(usb_vendor_id_from_address(record)); }
PyObject* get_product_id(const DeviceMatch& record) { return optional_int(usb_product_id_from_address(record)); }
PyObject* get_is_hid(const DeviceMatch& record) { return PyBool_FromLong(is_hid(record)); }

PyObject* bus_params_method(PyObject* self, PyObject*) {
  return guarded<PyObject*>(nullptr, [&] {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) throw ErrorAlreadySet{};
    for (const auto& [key, value] : bus_params(record_of(self))) {
      Ref py_value = Ref::steal(std::holds_alternative<std::string>(value)
                                    ? new_str(std::get<std::string>(value))
                                    : optional_int(std::optional(std::get<std::uint64_t>(value))));
      const std::string key_text(key);
      if (PyDict_SetItemString(dict.get(), key_text.c_str(), py_value.get()) < 0) throw ErrorAlreadySet{};
    }
    return dict.release();
  });
}

PyGetSetDef device_match_getset[] = {
    {"transport", getter<get_transport>, nullptr, "Transport layer that found this device.", nullptr},
    {"address", getter<get_address>, nullptr, "Human-readable address: port path, `VID:PID`, or `IP:port`.",
     nullptr},
    {"response", getter<get_response>, nullptr, "Raw bytes returned by the device.", nullptr},
    {"info", getter<get_info>, nullptr,
     "Transport-specific metadata (baud rate, firmware response, hostname, \xe2\x80\xa6).", nullptr},
    {"baud_rate", getter<get_baud_rate>, nullptr, "For Serial transport: baud rate confirmed during discovery.",
     nullptr},
    {"host", getter<get_host>, nullptr, "For TCP transport: hostname or IP address part of the connection address.",
     nullptr},
    {"port", getter<get_port>, nullptr, "For TCP transport: port number part of the connection address.", nullptr},
    {"vendor_id", getter<get_vendor_id>, nullptr, "For USB transport: vendor ID as an integer.", nullptr},
    {"product_id", getter<get_product_id>, nullptr, "For USB transport: product ID as an integer.", nullptr},
    {"is_hid", getter<get_is_hid>, nullptr,
     "For USB transport: True if the device reports HID class (0x03) at the device level.\n\n"
     "Note: devices that report HID only at the interface level will return False.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef device_match_methods[] = {
    {"bus_params", bus_params_method, METH_NOARGS,
     "bus_params($self)\n--\n\nReturn keyword arguments for the matching orvalkit factory function."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot device_match_slots[] = {
    {Py_tp_doc,
     const_cast<char*>("DeviceMatch(transport, address, response=None, info=None)\n--\n\nA device found during "
                       "discovery.")},
    {Py_tp_new, reinterpret_cast<void*>(device_match_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(native_object_dealloc<DeviceMatch>)},
    {Py_tp_repr, reinterpret_cast<void*>(device_match_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(device_match_hash_slot)},
    {Py_tp_richcompare, reinterpret_cast<void*>(device_match_richcompare)},
    {Py_tp_getset, device_match_getset},
    {Py_tp_methods, device_match_methods},
    {0, nullptr},
};

PyType_Spec device_match_spec = {
    "builtins.DeviceMatch", sizeof(NativeObject<DeviceMatch>), 0, Py_TPFLAGS_DEFAULT, device_match_slots};

}  // namespace

PyObject* device_match_type_object() {
  return type_cell.get([] { return new_heap_type(device_match_spec); });
}

PyObject* wrap_device_match(DeviceMatch record) {
  return new_native_object(device_match_type_object(), std::move(record));
}

}  // namespace zelkor::bind
