// The Python class SerialDiscovery: its constructor, its four run methods and its type object.

#include "bind/serial_discovery.hpp"

#include <cstdint>
#include <vector>

#include "bind/cancellation_token.hpp"
#include "bind/device_match.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/native_object.hpp"
#include "py/run_modes.hpp"
#include "serial/discovery_run.hpp"
#include "serial/probe_options.hpp"
#include "serial/serial_discovery.hpp"

namespace zelkor::bind {

using namespace py;

namespace {

ObjectCell type_cell;

using SerialArguments =
    Arguments<"probe_command", "baud_rates", "timeout_ms", "preferred_port", "preferred_retry",
              "preferred_retry_delay_ms", "include_bluetooth", "data_bits", "parity", "stop_bits", "flow_control",
              "port_filter", "response_terminator", "response_filter", "cancellation_token">;

std::vector<std::uint32_t> to_baud_rates(PyObject* object) {
  const std::vector<std::uint64_t> rates = to_unsigned_list(object, 32);
  return std::vector<std::uint32_t>(rates.begin(), rates.end());
}

// A path as the system calls read it: they would stop at a NUL and open some other device.
std::string to_port_path(PyObject* object) {
  std::string path = to_text(object);
  if (path.find('\0') != std::string::npos) {
    raise(PyExc_ValueError, "argument 'preferred_port': embedded null character");
  }
  return path;
}

// In declared order, so that the first argument that fails is the one reported.
serial::SerialDiscovery convert_settings(const SerialArguments& a) {
  serial::SerialDiscovery s;
  s.probe_command = a.convert_optional<"probe_command">(to_bytes);
  a.convert_into<"baud_rates">(s.baud_rates, to_baud_rates);
  a.convert_into<"timeout_ms">(s.timeout_ms, to_u64);
  s.preferred_port = a.convert_optional<"preferred_port">(to_port_path);
  a.convert_into<"preferred_retry">(s.preferred_retry, to_unsigned<std::uint32_t>);
  a.convert_into<"preferred_retry_delay_ms">(s.preferred_retry_delay_ms, to_u64);
  a.convert_into<"include_bluetooth">(s.include_bluetooth, to_bool);
  s.data_bits = a.convert_optional<"data_bits">(to_unsigned<std::uint8_t>);
  s.parity = a.convert_optional<"parity">(to_text);
  s.stop_bits = a.convert_optional<"stop_bits">(to_unsigned<std::uint8_t>);
  s.flow_control = a.convert_optional<"flow_control">(to_text);
  s.port_filter = a.convert_optional<"port_filter">(to_text);
  s.response_terminator = a.convert_optional<"response_terminator">(to_bytes);
  s.response_filter = a.convert_optional<"response_filter">(to_bytes);
  s.cancellation_token = a.convert<"cancellation_token">(to_cancel_flag);
  return s;
}

PyObject* serial_discovery_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&] {
    const auto bound = SerialArguments::bind("SerialDiscovery.__new__()", 0, args, kwargs);
    return new_native_object(reinterpret_cast<PyObject*>(type), convert_settings(bound));
  });
}

// A run of this instance: the run options checked and copied with the GIL held. Every match
// goes to the sink as the run takes it, a list-only run's too.
Run serial_run(PyObject* self) {
  const serial::SerialDiscovery& discovery = native_value<serial::SerialDiscovery>(self);
  if (std::optional<std::string> refused = serial::serial_run_option_error(discovery)) {
    raise(PyExc_ValueError, *refused);
  }
  return [options = serial::serial_probe_options(discovery)](rt::Runtime& runtime, run::MatchSink sink) mutable {
    return serial::serial_discover_future(run::RunContext::on(runtime), std::move(options), std::move(sink),
                                          serial::system_serial_facilities());
  };
}

// A list-only run never looks at the token.
bool lists_only(PyObject* self) { return !native_value<serial::SerialDiscovery>(self).probe_command; }

const RunModes kRunModes{
    .class_name = "SerialDiscovery",
    .make_run = serial_run,
    .wrap_match = wrap_device_match,
    .streaming_channel = 64,
    .panic_text = PanicText::UnknownError,
    .watch_interval_ms = 2000,
    .watch_requires_token = "SerialDiscovery.watch() requires a cancellation_token",
    .runs_ignore_token = lists_only,
};

PyObject* discover_method(PyObject* self, PyObject*) { return discover_blocking(kRunModes, self); }

PyObject* discover_streaming_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return discover_streaming(kRunModes, self, args, nargs, kwnames);
}

PyObject* discover_async_method(PyObject* self, PyObject*) { return discover_async(kRunModes, self); }

PyObject* watch_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const CancelFlag& token = native_value<serial::SerialDiscovery>(self).cancellation_token;
  return watch_polling(kRunModes, self, token, args, nargs, kwnames);
}

PyMethodDef serial_discovery_methods[] = {
    {"discover", discover_method, METH_NOARGS,
     "discover($self)\n--\n\nRun discovery and return a list of matching devices.\n\n"
     "When `probe_command` is `None`, returns all available ports without\n"
     "opening them (list-only mode). When `probe_command` is set, probes\n"
     "each port and returns only those that respond.\n\n# Errors\n\n"
     "Raises `ValueError` if `probe_command` is set but `baud_rates` is empty,\n"
     "and `RuntimeError` if the system port list cannot be read."},
    {"discover_streaming", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(discover_streaming_method)),
     METH_FASTCALL | METH_KEYWORDS,
     "discover_streaming($self, callback)\n--\n\nRun discovery and call `callback(match)` for each device found.\n\n"
     "Calls the callback immediately as each port responds rather than\n"
     "waiting for all ports to complete. Useful for sweeps across many\n"
     "ports where early results matter.\n\n# Errors\n\n"
     "Raises `RuntimeError` if the system port list cannot be read, and\n"
     "re-raises any exception the callback raises."},
    {"discover_async", discover_async_method, METH_NOARGS,
     "discover_async($self)\n--\n\nRun discovery as a Python coroutine, returning all matches when awaited.\n\n"
     "Equivalent to `discover()` but non-blocking \xe2\x80\x94 suitable for use in\n"
     "`asyncio` event loops without `run_in_executor`.\n\n# Errors\n\n"
     "Raises `ValueError` if `probe_command` is set but `baud_rates` is empty;\n"
     "awaiting raises `RuntimeError` if the system port list cannot be read."},
    {"watch", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(watch_method)), METH_FASTCALL | METH_KEYWORDS,
     "watch($self, on_added, on_removed, interval_ms)\n--\n\n"
     "Watch for serial ports appearing or disappearing.\n\n"
     "Polls `discover()` every `interval_ms` milliseconds. Requires a\n"
     "`cancellation_token` to know when to stop.\n\n"
     "Args:\n"
     "  `on_added`: Called with each newly-found `DeviceMatch`.\n"
     "  `on_removed`: Called with each `DeviceMatch` that disappeared.\n"
     "  `interval_ms`: Poll interval in milliseconds (default 2000).\n\n# Errors\n\n"
     "Raises `ValueError` if no `cancellation_token` is configured, and\n"
     "re-raises any exception a callback raises."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* kDoc =
    "SerialDiscovery(probe_command=None, baud_rates=..., timeout_ms=500, preferred_port=None, preferred_retry=0, "
    "preferred_retry_delay_ms=500, include_bluetooth=False, data_bits=None, parity=None, stop_bits=None, "
    "flow_control=None, port_filter=None, response_terminator=None, response_filter=None, "
    "cancellation_token=None)\n"
    "--\n"
    "\n"
    "Discovers devices connected over serial ports.\n"
    "\n"
    "When `probe_command` is `None`, `discover()` returns all available ports\n"
    "without opening them \xe2\x80\x94 useful for enumerating what is connected. When\n"
    "`probe_command` is supplied, it is sent to each port and only ports that\n"
    "respond (optionally matching `response_filter`) are returned.\n"
    "\n"
    "When `preferred_port` is supplied, that port is probed first at each\n"
    "configured baud rate. Only if it produces no response does the library\n"
    "sweep every available port. Use `preferred_retry` to retry the preferred\n"
    "port before falling back.\n"
    "\n"
    "A `cancellation_token` can be used to abort an in-progress sweep from\n"
    "another thread by calling `.cancel()` on the token.\n"
    "\n"
    "When `response_terminator` is set, the read loop exits as soon as the\n"
    "accumulated response ends with those bytes, instead of waiting for the\n"
    "full `timeout_ms`. This is useful for line-delimited protocols such as\n"
    "SCPI (`\\r\\n`) or Modbus ASCII (`\\r\\n`).\n"
    "\n"
    "# Platform notes\n"
    "\n"
    "**Windows**: Bluetooth SPP virtual COM ports can stall for several seconds\n"
    "per port when the paired device is off. They are excluded from the sweep\n"
    "by default; set `include_bluetooth = True` to include them.\n"
    "\n"
    "**macOS**: Each physical port appears as both `/dev/tty.XXX` and\n"
    "`/dev/cu.XXX`. The `tty.*` variant is automatically filtered from sweeps\n"
    "to avoid DCD-assertion stalls. If you supply a `preferred_port`, you may\n"
    "pass either form \xe2\x80\x94 both are tried as-is.";

PyType_Slot serial_discovery_slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(serial_discovery_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(native_object_dealloc<serial::SerialDiscovery>)},
    {Py_tp_methods, serial_discovery_methods},
    {0, nullptr},
};

PyType_Spec serial_discovery_spec = {
    "builtins.SerialDiscovery", sizeof(NativeObject<serial::SerialDiscovery>), 0, Py_TPFLAGS_DEFAULT, serial_discovery_slots};

}  // namespace

PyObject* serial_discovery_type_object() {
  return type_cell.get([] { return new_heap_type(serial_discovery_spec); });
}

}  // namespace zelkor::bind
