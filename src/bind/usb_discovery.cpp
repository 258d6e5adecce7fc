// The Python class UsbDiscovery: its constructor, its ways of running and its type object.

#include "bind/usb_discovery.hpp"

#include <cstdint>
#include <optional>

#include "bind/cancellation_token.hpp"
#include "bind/device_match.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/native_object.hpp"
#include "py/run_modes.hpp"
#include "usb/discovery_run.hpp"
#include "usb/system_hotplug.hpp"
#include "usb/usb_discovery.hpp"
#include "usb/usb_enumeration.hpp"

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

// A run of this instance: the filter copied with the GIL held.
Run usb_run(PyObject* self) {
  return [filter = native_value<usb::UsbDiscovery>(self).filter](rt::Runtime&, run::MatchSink) mutable {
    return usb::usb_discover_future(std::move(filter), usb::system_usb_devices());
  };
}

// A watch of this instance: the filter and the token copied with the GIL held.
WatchStart usb_watch(PyObject* self) {
  const usb::UsbDiscovery& discovery = native_value<usb::UsbDiscovery>(self);
  return [filter = discovery.filter, token = discovery.cancellation_token]() mutable {
    return usb::start_usb_watch(std::move(filter), std::move(token), usb::open_uevent_feed,
                                usb::system_hotplug_devices());
  };
}

// Streaming lists first, then calls back with each match; the watch follows hotplug events.
const RunModes kRunModes{
    .class_name = "UsbDiscovery",
    .make_run = usb_run,
    .wrap_match = wrap_device_match,
    .streaming_channel = std::nullopt,
    .panic_text = PanicText::UnknownError,
    .watch_requires_token = "UsbDiscovery.watch() requires a cancellation_token",
    .make_watch = usb_watch,
};

PyObject* discover_method(PyObject* self, PyObject*) { return discover_blocking(kRunModes, self); }

PyObject* discover_streaming_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return discover_streaming(kRunModes, self, args, nargs, kwnames);
}

PyObject* discover_async_method(PyObject* self, PyObject*) { return discover_async(kRunModes, self); }

PyObject* watch_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return watch_events(kRunModes, self, native_value<usb::UsbDiscovery>(self).cancellation_token, args, nargs, kwnames);
}

PyMethodDef usb_discovery_methods[] = {
    {"discover", discover_method, METH_NOARGS,
     "discover($self)\n--\n\nReturn all connected USB devices matching the configured filters.\n\n# Errors\n\n"
     "Returns a [`Exception`] wrapping a [`ZelkorError::Usb`] if the OS\nUSB device list cannot be read."},
    {"discover_streaming", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(discover_streaming_method)),
     METH_FASTCALL | METH_KEYWORDS,
     "discover_streaming($self, callback)\n--\n\nRun discovery and call `callback(match)` for each device found.\n\n"
     "# Errors\n\nReturns a [`Exception`] if device enumeration fails or the callback\nraises an exception."},
    {"discover_async", discover_async_method, METH_NOARGS,
     "discover_async($self)\n--\n\nRun discovery as a Python coroutine, returning all matches when awaited.\n\n"
     "Equivalent to `discover()` but non-blocking \u2014 suitable for use in\n"
     "`asyncio` event loops without `run_in_executor`.\n\n# Errors\n\n"
     "Returns a [`Exception`] if device enumeration fails."},
    {"watch", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(watch_method)), METH_FASTCALL | METH_KEYWORDS,
     "watch($self, on_added, on_removed, interval_ms)\n--\n\n"
     "Watch for USB devices appearing or disappearing using OS-level hotplug events.\n\n"
     "Calls `on_added` immediately for all currently-connected matching devices,\n"
     "then blocks until the cancellation token is cancelled, calling `on_added`\n"
     "or `on_removed` as devices connect or disconnect.\n\n"
     "Args:\n"
     "  `on_added`: Called with each newly-found `DeviceMatch`.\n"
     "  `on_removed`: Called with each `DeviceMatch` that disappeared.\n"
     "  `interval_ms`: Ignored \u2014 retained for API compatibility. Events are\n"
     "    delivered immediately via OS hotplug notifications.\n\n"
     "# Errors\n\n"
     "Returns a [`Exception`] if no cancellation token is configured, the OS\n"
     "hotplug watcher cannot be started, or a callback raises an exception."},
    {nullptr, nullptr, 0, nullptr},
};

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
    {Py_tp_methods, usb_discovery_methods},
    {0, nullptr},
};

PyType_Spec usb_discovery_spec = {
    "builtins.UsbDiscovery", sizeof(NativeObject<usb::UsbDiscovery>), 0, Py_TPFLAGS_DEFAULT, usb_discovery_slots};

}  // namespace

PyObject* usb_discovery_type_object() {
  return type_cell.get([] { return new_heap_type(usb_discovery_spec); });
}

}  // namespace zelkor::bind
