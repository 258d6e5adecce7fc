// The Python class TcpDiscovery: its constructor, its four ways of running and its type object.

#include "bind/tcp_discovery.hpp"

#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include "py/args.hpp"
#include "py/gil.hpp"
#include "runtime/shared_runtime.hpp"
#include "tcp/discovery_run.hpp"
#include "bind/device_match.hpp"
#include "error/python_exception.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/asyncio_bridge.hpp"
#include "py/native_object.hpp"
#include "py/ref.hpp"
#include "runtime/bounded_channel.hpp"
#include "base/duration.hpp"
#include "runtime/thread.hpp"
#include "tcp/tcp_discovery.hpp"
#include "bind/cancellation_token.hpp"
#include "types/diff_matches.hpp"

namespace zelkor::py {
namespace {

ObjectCell type_cell;

constexpr std::array<const char*, 19> kNames{
    "port",          "ports",           "subnets",         "probe_command",
    "connect_timeout_ms", "io_timeout_ms", "max_concurrent", "preferred_host",
    "preferred_retry", "preferred_retry_delay_ms", "use_arp_cache", "use_mdns",
    "mdns_timeout_ms", "use_ssdp",      "ssdp_timeout_ms", "response_filter",
    "cancellation_token", "subnet_prefix", "tcp_linger_seconds"};

std::optional<std::uint32_t> extract_tcp_linger_seconds(PyObject* value) {
  return convert_argument("tcp_linger_seconds", [&] { return optional_of(value, to_unsigned<std::uint32_t>); });
}

TcpDiscoveryArguments convert_arguments(const BoundArgs<19>& a) {
  TcpDiscoveryArguments args;
  TcpDiscovery& s = args.settings;
  auto u64 = [&](std::size_t i, std::uint64_t& field) {
    if (a[i] != nullptr) field = convert_argument(kNames[i], [&] { return to_u64(a[i]); });
  };
  auto flag = [&](std::size_t i, bool& field) {
    if (a[i] != nullptr) field = convert_argument(kNames[i], [&] { return to_bool(a[i]); });
  };
  args.port = convert_argument("port", [&] { return optional_of(a[0], to_unsigned<std::uint16_t>); });
  if (a[1] != nullptr) {
    s.ports = convert_argument("ports", [&] {
      const std::vector<std::uint64_t> ports = to_unsigned_list(a[1], 16);
      return std::vector<std::uint16_t>(ports.begin(), ports.end());
    });
  }
  if (a[2] != nullptr) s.subnets = convert_argument("subnets", [&] { return to_text_list(a[2]); });
  s.probe_command = convert_argument("probe_command", [&] { return optional_of(a[3], to_bytes); });
  u64(4, s.connect_timeout_ms);
  u64(5, s.io_timeout_ms);
  u64(6, s.max_concurrent);
  s.preferred_host = convert_argument("preferred_host", [&] { return optional_of(a[7], to_text); });
  if (a[8] != nullptr) {
    s.preferred_retry = convert_argument("preferred_retry", [&] { return to_unsigned<std::uint32_t>(a[8]); });
  }
  u64(9, s.preferred_retry_delay_ms);
  flag(10, s.use_arp_cache);
  flag(11, s.use_mdns);
  u64(12, s.mdns_timeout_ms);
  flag(13, s.use_ssdp);
  u64(14, s.ssdp_timeout_ms);
  s.response_filter = convert_argument("response_filter", [&] { return optional_of(a[15], to_bytes); });
  s.cancellation_token = convert_argument("cancellation_token", [&] { return to_cancel_flag(a[16]); });
  if (a[17] != nullptr) {
    s.subnet_prefix = convert_argument("subnet_prefix", [&] { return to_unsigned<std::uint8_t>(a[17]); });
  }
  s.tcp_linger_seconds = extract_tcp_linger_seconds(a[18]);
  return args;
}

PyObject* tcp_discovery_new_slot(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&] {
    static const Signature signature{"TcpDiscovery.__new__()", kNames, 0};
    BoundArgs<19> bound;
    bind_arguments(signature, args, kwargs, bound);
    std::expected<TcpDiscovery, std::string> settings = tcp_discovery_new(convert_arguments(bound));
    if (!settings) raise(PyExc_ValueError, settings.error());
    return new_native_object(reinterpret_cast<PyObject*>(type), std::move(*settings));
  });
}

// The core of discover() and of every watch poll: the run on the shared runtime, driven from
// the calling thread with the GIL released.
std::vector<DeviceMatch> tcp_discover_blocking(const TcpDiscovery& discovery) {
  if (std::optional<std::string> refused = tcp_run_option_error(discovery)) raise(PyExc_ValueError, *refused);
  TcpScanOptions options = tcp_scan_options(discovery);
  std::expected<std::vector<DeviceMatch>, ZelkorError> outcome = without_gil([&options] {
    rt::Runtime& runtime = rt::get_shared_runtime();
    const tcp::ProbeContext context{runtime.task_executors(), &runtime.blocking()};
    return runtime.block_on(tcp::tcp_discover_future(context, std::move(options), nullptr, tcp::system_run_platform()));
  });
  if (!outcome) {
    set_pending_error(error_into_pyerr(std::move(outcome.error())));
    throw ErrorAlreadySet{};
  }
  return std::move(*outcome);
}

PyObject* discover_method(PyObject* self, PyObject*) {
  return guarded<PyObject*>(nullptr, [&] { return device_match_list(tcp_discover_blocking(native_value<TcpDiscovery>(self))); });
}

// Calls `callable` with a new DeviceMatch made from a copy of each match, in order.
void call_with_each(PyObject* callable, const std::vector<const DeviceMatch*>& matches) {
  for (const DeviceMatch* match : matches) {
    Ref object = Ref::steal(wrap_device_match(clone_device_match(*match)));
    Ref returned = Ref::steal(PyObject_CallOneArg(callable, object.get()));
    if (!returned) throw ErrorAlreadySet{};
  }
}

// The wait between polls, with the GIL released: whole 50 ms slices until the deadline, the
// token read before each slice.
void wait_between_polls(Duration interval, const CancelFlag& token) {
  constexpr std::chrono::milliseconds kSlice{50};
  without_gil([&] {
    const auto deadline = deadline_after(std::chrono::steady_clock::now(), interval);
    while (std::chrono::steady_clock::now() < deadline) {
      if (is_cancelled(token)) return;
      std::this_thread::sleep_for(kSlice);
    }
  });
}

constexpr std::uint64_t kDefaultWatchIntervalMs = 30000;

PyObject* watch_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static constexpr std::array<const char*, 3> names{"on_added", "on_removed", "interval_ms"};
    static const Signature signature{"TcpDiscovery.watch()", names, 3};
    BoundArgs<3> bound{};
    bind_arguments(signature, args, nargs, kwnames, bound);
    const Duration interval = Duration::from_millis(
        convert_argument("interval_ms", [&] { return optional_of(bound[2], to_u64); }).value_or(kDefaultWatchIntervalMs));
    const TcpDiscovery& discovery = native_value<TcpDiscovery>(self);
    const CancelFlag& token = discovery.cancellation_token;
    if (!token) raise(PyExc_ValueError, "TcpDiscovery.watch() requires a cancellation_token to know when to stop");
    const Ref on_added = Ref::borrow(bound[0]);
    const Ref on_removed = Ref::borrow(bound[1]);
    std::vector<DeviceMatch> previous;
    while (!is_cancelled(token)) {
      std::vector<DeviceMatch> current = tcp_discover_blocking(discovery);
      // A poll cut short by the token never reached some devices; reporting it would call
      // them removed.
      if (is_cancelled(token)) break;
      const MatchDiff diff = diff_matches(previous, current);
      call_with_each(on_added.get(), diff.added);
      call_with_each(on_removed.get(), diff.removed);
      previous = std::move(current);
      wait_between_polls(interval, token);
    }
    Py_RETURN_NONE;
  });
}

constexpr std::size_t kStreamingCapacity = 256;
using RunOutcome = std::expected<std::vector<DeviceMatch>, ZelkorError>;

// The discovery thread's body: the run on the shared runtime, each match it reports sent over
// the channel, which closes as soon as the run is over (also when a failure unwinds out of it).
RunOutcome run_tcp_streaming_thread(rt::BoundedChannel<DeviceMatch>::Sender sender, TcpScanOptions options) {
  rt::Runtime& runtime = rt::get_shared_runtime();
  const tcp::ProbeContext context{runtime.task_executors(), &runtime.blocking()};
  // A refused send means the caller stopped listening: the run goes on without it.
  const tcp::MatchSink sink = [&sender](DeviceMatch match) { sender.send(std::move(match)); };
  RunOutcome outcome =
      runtime.block_on(tcp::tcp_discover_future(context, std::move(options), &sink, tcp::system_run_platform()));
  sender.close();
  return outcome;
}

// A thread still running when the call ends by an exception is left to finish by itself.
struct DetachOnExit {
  rt::Thread& thread;
  ~DetachOnExit() {
    if (thread.joinable()) thread.detach();
  }
};

PyObject* discover_streaming_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static constexpr std::array<const char*, 1> names{"callback"};
    static const Signature signature{"TcpDiscovery.discover_streaming()", names, 1};
    BoundArgs<1> bound{};
    bind_arguments(signature, args, nargs, kwnames, bound);
    const TcpDiscovery& discovery = native_value<TcpDiscovery>(self);
    if (std::optional<std::string> refused = tcp_run_option_error(discovery)) raise(PyExc_ValueError, *refused);
    const Ref callback = Ref::borrow(bound[0]);
    auto [sender, receiver] = rt::BoundedChannel<DeviceMatch>::open(kStreamingCapacity);
    auto outcome = std::make_shared<RunOutcome>();
    auto started = rt::Thread::start(
        "", rt::kRuntimeStackSize,
        [sender = std::move(sender), options = tcp_scan_options(discovery), outcome]() mutable {
          *outcome = run_tcp_streaming_thread(std::move(sender), std::move(options));
        });
    if (!started) throw Panic("failed to spawn thread: " + rt::os_error_text(started.error().value()));
    rt::Thread& thread = *started;
    const DetachOnExit detach_on_exit{thread};
    std::vector<DeviceMatch> received;
    for (;;) {
      std::optional<DeviceMatch> next = without_gil([&receiver] { return receiver.receive(); });
      if (!next) break;
      Ref object = Ref::steal(wrap_device_match(clone_device_match(*next)));
      Ref returned = Ref::steal(PyObject_CallOneArg(callback.get(), object.get()));
      if (!returned) throw ErrorAlreadySet{};
      received.push_back(std::move(*next));
    }
    const std::exception_ptr failure = without_gil([&thread] { return thread.join(); });
    if (failure) raise(PyExc_RuntimeError, "discovery thread panicked");
    if (!*outcome) {
      set_pending_error(error_into_pyerr(std::move(outcome->error())));
      throw ErrorAlreadySet{};
    }
    return device_match_list(std::move(received));
  });
}

asio::awaitable<BridgeOutcome> tcp_async_run(tcp::ProbeContext context, TcpScanOptions options) {
  RunOutcome outcome = co_await tcp::tcp_discover_future(context, std::move(options), nullptr, tcp::system_run_platform());
  if (!outcome) co_return std::unexpected(error_into_pyerr(std::move(outcome.error())));
  ResultConverter convert = [matches = std::move(*outcome)]() mutable { return device_match_list(std::move(matches)); };
  co_return convert;
}

PyObject* discover_async_method(PyObject* self, PyObject*) {
  return guarded<PyObject*>(nullptr, [&] {
    const TcpDiscovery& discovery = native_value<TcpDiscovery>(self);
    if (std::optional<std::string> refused = tcp_run_option_error(discovery)) raise(PyExc_ValueError, *refused);
    BridgeRun make_run = [options = tcp_scan_options(discovery)](rt::Runtime& runtime) mutable {
      return tcp_async_run(tcp::ProbeContext{runtime.task_executors(), &runtime.blocking()}, std::move(options));
    };
    return into_asyncio_future(std::move(make_run));
  });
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
    {Py_tp_dealloc, reinterpret_cast<void*>(native_object_dealloc<TcpDiscovery>)},
    {Py_tp_methods, tcp_discovery_methods},
    {0, nullptr},
};

PyType_Spec tcp_discovery_spec = {
    "builtins.TcpDiscovery", sizeof(NativeObject<TcpDiscovery>), 0, Py_TPFLAGS_DEFAULT, tcp_discovery_slots,
};

}  // namespace

PyObject* tcp_discovery_type_object() {
  return type_cell.get([] { return new_heap_type(tcp_discovery_spec); });
}

}  // namespace zelkor::py
