// The Python class UsbDiscovery: its constructor and type object.

#include "bind/usb_discovery.hpp"

#include <array>

#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/native_object.hpp"
#include "bind/cancellation_token.hpp"
#include "usb/usb_discovery.hpp"

namespace zelkor::py {
namespace {

ObjectCell type_cell;

constexpr std::array<const char*, 7> kNames{"vid",           "pid",          "manufacturer",      "product_string",
                                            "serial_number", "device_class", "cancellation_token"};

UsbDiscovery convert_settings(const BoundArgs<7>& a) {
  UsbDiscovery s;
  s.filter.vid = convert_argument("vid", [&] { return optional_of(a[0], to_unsigned<std::uint16_t>); });
  s.filter.pid = convert_argument("pid", [&] { return optional_of(a[1], to_unsigned<std::uint16_t>); });
  s.filter.manufacturer = convert_argument("manufacturer", [&] { return optional_of(a[2], to_text); });
  s.filter.product_string = convert_argument("product_string", [&] { return optional_of(a[3], to_text); });
  s.filter.serial_number = convert_argument("serial_number", [&] { return optional_of(a[4], to_text); });
  s.filter.device_class =
      convert_argument("device_class", [&] { return optional_of(a[5], to_unsigned<std::uint8_t>); });
  s.cancellation_token = convert_argument("cancellation_token", [&] { return to_cancel_flag(a[6]); });
  return s;
}

PyObject* usb_discovery_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&] {
    static const Signature signature{"UsbDiscovery.__new__()", kNames, 0};
    BoundArgs<7> bound;
    bind_arguments(signature, args, kwargs, bound);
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
    {Py_tp_dealloc, reinterpret_cast<void*>(native_object_dealloc<UsbDiscovery>)},
    {0, nullptr},
};

PyType_Spec usb_discovery_spec = {
    "builtins.UsbDiscovery", sizeof(NativeObject<UsbDiscovery>), 0, Py_TPFLAGS_DEFAULT, usb_discovery_slots,
};

}  // namespace

PyObject* usb_discovery_type_object() {
  return type_cell.get([] { return new_heap_type(usb_discovery_spec); });
}

}  // namespace zelkor::py
