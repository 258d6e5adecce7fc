// The Python class TcpDiscovery: its constructor, its four ways of running and its type object.

#include "bind/tcp_discovery.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bind/cancellation_token.hpp"
#include "bind/device_match.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/native_object.hpp"
#include "py/run_modes.hpp"
#include "run/run_context.hpp"
#include "tcp/discovery_run.hpp"
#include "tcp/tcp_discovery.hpp"

namespace zelkor::bind {

using namespace py;

namespace {

ObjectCell type_cell;

using TcpArguments =
    Arguments<"port", "ports", "subnets", "probe_command", "connect_timeout_ms", "io_timeout_ms", "max_concurrent",
              "preferred_host", "preferred_retry", "preferred_retry_delay_ms", "use_arp_cache", "use_mdns",
              "mdns_timeout_ms", "use_ssdp", "ssdp_timeout_ms", "response_filter", "cancellation_token",
              "subnet_prefix", "tcp_linger_seconds">;

std::vector<std::uint16_t> to_port_list(PyObject* object) {
  const std::vector<std::uint64_t> ports = to_unsigned_list(object, 16);
  return std::vector<std::uint16_t>(ports.begin(), ports.end());
}

// In declared order, so that the first argument that fails is the one reported.
tcp::TcpDiscoveryArguments convert_arguments(const TcpArguments& a) {
  tcp::TcpDiscoveryArguments args;
  tcp::TcpDiscovery& s = args.settings;
  args.port = a.convert_optional<"port">(to_unsigned<std::uint16_t>);
  a.convert_into<"ports">(s.ports, to_port_list);
  a.convert_into<"subnets">(s.subnets, to_text_list);
  s.probe_command = a.convert_optional<"probe_command">(to_bytes);
  a.convert_into<"connect_timeout_ms">(s.connect_timeout_ms, to_u64);
  a.convert_into<"io_timeout_ms">(s.io_timeout_ms, to_u64);
  a.convert_into<"max_concurrent">(s.max_concurrent, to_u64);
  s.preferred_host = a.convert_optional<"preferred_host">(to_text);
  a.convert_into<"preferred_retry">(s.preferred_retry, to_unsigned<std::uint32_t>);
  a.convert_into<"preferred_retry_delay_ms">(s.preferred_retry_delay_ms, to_u64);
  a.convert_into<"use_arp_cache">(s.use_arp_cache, to_bool);
  a.convert_into<"use_mdns">(s.use_mdns, to_bool);
  a.convert_into<"mdns_timeout_ms">(s.mdns_timeout_ms, to_u64);
  a.convert_into<"use_ssdp">(s.use_ssdp, to_bool);
  a.convert_into<"ssdp_timeout_ms">(s.ssdp_timeout_ms, to_u64);
  s.response_filter = a.convert_optional<"response_filter">(to_bytes);
  s.cancellation_token = a.convert<"cancellation_token">(to_cancel_flag);
  a.convert_into<"subnet_prefix">(s.subnet_prefix, to_unsigned<std::uint8_t>);
  s.tcp_linger_seconds = a.convert_optional<"tcp_linger_seconds">(to_unsigned<std::uint32_t>);
  return args;
}

PyObject* tcp_discovery_new_slot(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&] {
    const auto bound = TcpArguments::bind("TcpDiscovery.__new__()", 0, args, kwargs);
    std::expected<tcp::TcpDiscovery, std::string> settings = tcp::tcp_discovery_new(convert_arguments(bound));
    if (!settings) raise(PyExc_ValueError, settings.error());
    return new_native_object(reinterpret_cast<PyObject*>(type), std::move(*settings));
  });
}

// A run of this instance: the run options checked and copied with the GIL held.
Run tcp_run(PyObject* self) {
  const tcp::TcpDiscovery& discovery = native_value<tcp::TcpDiscovery>(self);
  if (std::optional<std::string> refused = tcp::tcp_run_option_error(discovery)) raise(PyExc_ValueError, *refused);
  return [options = tcp::tcp_scan_options(discovery)](rt::Runtime& runtime, run::MatchSink sink) mutable {
    return tcp::tcp_discover_future(run::RunContext::on(runtime), std::move(options), std::move(sink),
                                    tcp::system_run_facilities());
  };
}

const RunModes kRunModes{
    .class_name = "TcpDiscovery",
    .make_run = tcp_run,
    .wrap_match = wrap_device_match,
    .streaming_channel = 256,
    .panic_text = PanicText::FailureMessage,
    .watch_interval_ms = 30000,
    .watch_requires_token = "TcpDiscovery.watch() requires a cancellation_token to know when to stop",
};

PyObject* discover_method(PyObject* self, PyObject*) { return discover_blocking(kRunModes, self); }

PyObject* discover_streaming_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return discover_streaming(kRunModes, self, args, nargs, kwnames);
}

PyObject* discover_async_method(PyObject* self, PyObject*) { return discover_async(kRunModes, self); }

PyObject* watch_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return watch_polling(kRunModes, self, native_value<tcp::TcpDiscovery>(self).cancellation_token, args, nargs, kwnames);
}

PyMethodDef tcp_discovery_methods[] = {
    {"discover", discover_method, METH_NOARGS,
     "discover($self)\n--\n\nRun discovery and return a list of matching devices.\n\n# Errors\n\n"
     "Raises `ValueError` if no ports are configured or a subnet string is not\nvalid CIDR notation."},
    {"discover_streaming", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(discover_streaming_method)),
     METH_FASTCALL | METH_KEYWORDS,
     "discover_streaming($self, callback)\n--\n\nRun discovery and call `callback(match)` for every device found.\n\n"
     "Unlike `discover()`, the callback is called as soon as each device is\n"
     "found rather than after the full sweep, which is useful for large subnet\nscans.\n\n"
     "The GIL is held while calling the callback. Other Python threads are\n"
     "blocked until the callback returns for each match.\n\n# Errors\n\n"
     "Raises `ValueError` if no ports are configured or a subnet string is not\n"
     "valid CIDR notation. Any exception raised by `callback` is propagated."},
    {"discover_async", discover_async_method, METH_NOARGS,
     "discover_async($self)\n--\n\nRun discovery as a Python coroutine, returning all matches when awaited.\n\n"
     "Equivalent to `discover()` but non-blocking, suitable for asyncio event\n"
     "loops without `run_in_executor`.\n\n# Errors\n\n"
     "Raises `ValueError` if no ports are configured or a subnet string is not\nvalid CIDR notation."},
    {"watch", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(watch_method)), METH_FASTCALL | METH_KEYWORDS,
     "watch($self, on_added, on_removed, interval_ms)\n--\n\n"
     "Watch for devices appearing or disappearing, calling `on_added` /\n"
     "`on_removed` as the device set changes.\n\n"
     "Polls `discover()` every `interval_ms` milliseconds and compares each\n"
     "result against the previous one. New devices trigger `on_added`;\n"
     "devices that vanished trigger `on_removed`. Runs until the\n"
     "`cancellation_token` is cancelled or a callback raises.\n\n# Arguments\n\n"
     "* `on_added` - Called with each newly-found `DeviceMatch`.\n"
     "* `on_removed` - Called with each `DeviceMatch` that disappeared.\n"
     "* `interval_ms` - Poll interval in milliseconds (default 30000).\n\n# Errors\n\n"
     "Raises `ValueError` if no `cancellation_token` was provided or no ports are\n"
     "configured. Any exception raised by a callback is propagated."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* kDoc =
    "TcpDiscovery(port=None, ports=..., subnets=..., probe_command=None, connect_timeout_ms=50, "
    "io_timeout_ms=500, max_concurrent=500, preferred_host=None, preferred_retry=0, "
    "preferred_retry_delay_ms=500, use_arp_cache=True, use_mdns=False, mdns_timeout_ms=1000, use_ssdp=False, "
    "ssdp_timeout_ms=1000, response_filter=None, cancellation_token=None, subnet_prefix=24, "
    "tcp_linger_seconds=None)\n"
    "--\n"
    "\n"
    "Discovers devices reachable over TCP/IP.\n"
    "\n"
    "When `probe_command` is set, it is written to each connection and the raw\n"
    "response is returned in `DeviceMatch.response`; any non-empty response,\n"
    "optionally filtered by `response_filter`, counts as a match. Without it a\n"
    "successful TCP connection alone counts (a port-open check).\n"
    "\n"
    "When `preferred_host` (a host name or IP address) is supplied, it is resolved\n"
    "through DNS and probed first; the subnets are swept only if it yields no\n"
    "match. `preferred_retry` sets how many times it is retried before that.\n"
    "\n"
    "Before the full sweep, a priority set drawn from the kernel ARP cache and from\n"
    "common device host numbers (such as .1, .100 and .254) is probed, which\n"
    "usually finds devices on a LAN within milliseconds.\n"
    "\n"
    "With root rights or the raw-network capability, ICMP echo requests narrow the\n"
    "remaining sweep to hosts that answer, and on Linux a raw SYN scan narrows it\n"
    "further to open ports, both without configuration.\n"
    "\n"
    "Without `subnets`, all active network interfaces are found and their\n"
    "connected subnets swept.";

PyType_Slot tcp_discovery_slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(tcp_discovery_new_slot)},
    {Py_tp_dealloc, reinterpret_cast<void*>(native_object_dealloc<tcp::TcpDiscovery>)},
    {Py_tp_methods, tcp_discovery_methods},
    {0, nullptr},
};

PyType_Spec tcp_discovery_spec = {
    "builtins.TcpDiscovery", sizeof(NativeObject<tcp::TcpDiscovery>), 0, Py_TPFLAGS_DEFAULT, tcp_discovery_slots};

}  // namespace

PyObject* tcp_discovery_type_object() {
  return type_cell.get([] { return new_heap_type(tcp_discovery_spec); });
}

}  // namespace zelkor::bind
