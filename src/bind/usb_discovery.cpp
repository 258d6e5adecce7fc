// The Python class UsbDiscovery: its constructor and type object.

#include "bind/usb_discovery.hpp"

#include <cstdint>

#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/native_object.hpp"
#include "bind/cancellation_token.hpp"
#include "usb/usb_discovery.hpp"

namespace zelkor::bind {

using namespace py;

namespace {

ObjectCell type_cell;

using UsbArguments =
    Arguments<"vid", "pid", "manufacturer", "product_string", "serial_number", "device_class", "cancellation_token">;

// In declared order, so that the first argument that fails is the one reported.
usb::UsbDiscovery convert_settings(const UsbArguments& a) {
  usb::UsbDiscovery s;
  s.filter.vid = a.convert_optional<"vid">(to_unsigned<std::uint16_t>);
  s.filter.pid = a.convert_optional<"pid">(to_unsigned<std::uint16_t>);
  s.filter.manufacturer = a.convert_optional<"manufacturer">(to_text);
  s.filter.product_string = a.convert_optional<"product_string">(to_text);
  s.filter.serial_number = a.convert_optional<"serial_number">(to_text);
  s.filter.device_class = a.convert_optional<"device_class">(to_unsigned<std::uint8_t>);
  s.cancellation_token = a.convert<"cancellation_token">(to_cancel_flag);
  return s;
}

PyObject* usb_discovery_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&] {
    const auto bound = UsbArguments::bind("UsbDiscovery.__new__()", 0, args, kwargs);
    return new_native_object(reinterpret_cast<PyObject*>(type), convert_settings(bound));
  });
}

constexpr const char* kDoc =
    "UsbDiscovery(vid=None, pid=None, manufacturer=None, product_string=None, serial_number=None, "
    "device_class=None, cancellation_token=None)\n"
    "--\n"
    "\n"
    "Discovers USB devices, optionally filtered by Vendor ID and/or Product ID.";

PyType_Slot usb_discovery_slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(usb_discovery_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(native_object_dealloc<usb::UsbDiscovery>)},
    {0, nullptr},
};

PyType_Spec usb_discovery_spec = {
    "builtins.UsbDiscovery", sizeof(NativeObject<usb::UsbDiscovery>), 0, Py_TPFLAGS_DEFAULT, usb_discovery_slots,
};

}  // namespace

PyObject* usb_discovery_type_object() {
  return type_cell.get([] { return new_heap_type(usb_discovery_spec); });
}

}  // namespace zelkor::bind
