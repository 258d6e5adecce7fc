#include "py/run_modes.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/duration.hpp"
#include "base/os_error_text.hpp"
#include "error/panic.hpp"
#include "error/python_exception.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/errors.hpp"
#include "py/gil.hpp"
#include "py/ref.hpp"
#include "runtime/bounded_channel.hpp"
#include "runtime/shared_runtime.hpp"
#include "runtime/thread.hpp"
#include "types/diff_matches.hpp"

namespace zelkor::py {
namespace {

using Matches = std::vector<DeviceMatch>;

std::string method_name(std::string_view class_name, std::string_view method) {
  return std::string(class_name).append(".").append(method).append("()");
}

[[noreturn]] void thread_start_failed(std::error_code error) {
  throw Panic("failed to spawn thread: " + os_error_text(error.value()));
}

// A new list of new objects, in order.
PyObject* match_list(const RunModes& modes, Matches matches) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(matches.size())));
  if (!list) throw ErrorAlreadySet{};
  for (std::size_t i = 0; i < matches.size(); ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), modes.wrap_match(std::move(matches[i])));
  }
  return list.release();
}

// `callable(object)` with a new object holding `match`; its result is dropped.
void call_with(const RunModes& modes, PyObject* callable, DeviceMatch match) {
  Ref object = Ref::steal(modes.wrap_match(std::move(match)));
  Ref returned = Ref::steal(PyObject_CallOneArg(callable, object.get()));
  if (!returned) throw ErrorAlreadySet{};
}

// `callable(object)` with a new object made from a copy of `match`.
void call_with_copy(const RunModes& modes, PyObject* callable, const DeviceMatch& match) {
  call_with(modes, callable, clone_device_match(match));
}

// The core of discover() and of every watch poll: the run on the shared runtime, driven from
// the calling thread with the GIL released.
Matches run_to_end(Run discovery) {
  run::RunOutcome outcome = without_gil([&discovery] {
    rt::Runtime& runtime = rt::get_shared_runtime();
    return runtime.block_on(discovery(runtime, run::MatchSink{}));
  });
  if (!outcome) raise_run_error(std::move(outcome.error()));
  return std::move(*outcome);
}

// The streaming thread's body: the run on the shared runtime, each match it reports sent over
// the channel, which closes as soon as the run is over (also when a failure unwinds out of it).
run::RunOutcome stream_run(Run discovery, rt::BoundedChannel<DeviceMatch>::Sender sender) {
  rt::Runtime& runtime = rt::get_shared_runtime();
  // A refused send means the caller stopped listening: the run goes on without it.
  run::MatchSink sink([&sender](DeviceMatch match) { sender.send(std::move(match)); });
  run::RunOutcome outcome = runtime.block_on(discovery(runtime, std::move(sink)));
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

// The run on a thread of its own; the callbacks on the calling thread as the matches arrive.
Matches stream_from_thread(const RunModes& modes, Run discovery, std::size_t capacity, PyObject* callback) {
  auto [sender, receiver] = rt::BoundedChannel<DeviceMatch>::open(capacity);
  auto outcome = std::make_shared<run::RunOutcome>();
  auto started = rt::Thread::start("", rt::kRuntimeStackSize,
                                   [discovery = std::move(discovery), sender = std::move(sender), outcome]() mutable {
                                     *outcome = stream_run(std::move(discovery), std::move(sender));
                                   });
  if (!started) thread_start_failed(started.error());
  rt::Thread& thread = *started;
  const DetachOnExit detach_on_exit{thread};
  Matches received;
  for (;;) {
    std::optional<DeviceMatch> next = without_gil([&receiver] { return receiver.receive(); });
    if (!next) break;
    call_with_copy(modes, callback, *next);
    received.push_back(std::move(*next));
  }
  const std::exception_ptr failure = without_gil([&thread] { return thread.join(); });
  if (failure) raise(PyExc_RuntimeError, "discovery thread panicked");
  if (!*outcome) raise_run_error(std::move(outcome->error()));
  return received;
}

// The run's outcome as the bridge delivers it: the list is made later, on the delivery thread.
asio::awaitable<BridgeOutcome> bridged(asio::awaitable<run::RunOutcome> discovery, const RunModes* modes) {
  run::RunOutcome outcome = co_await std::move(discovery);
  if (!outcome) co_return std::unexpected(error_into_pyerr(std::move(outcome.error())));
  ResultConverter convert = [matches = std::move(*outcome), modes]() mutable { return match_list(*modes, std::move(matches)); };
  co_return convert;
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

// The watch's reports until the token is found set or the events end; a step's error raised.
void follow(const RunModes& modes, run::EventWatch& watch, const CancelFlag& token, PyObject* on_added,
            PyObject* on_removed) {
  for (DeviceMatch& match : watch.take_initial_devices()) call_with(modes, on_added, std::move(match));
  while (!is_cancelled(token)) {
    auto step = without_gil([&watch] { return watch.next(); });
    if (!step) raise_run_error(std::move(step.error()));
    if (step->kind == run::WatchStep::Kind::Ended) return;
    if (step->kind == run::WatchStep::Kind::Idle) continue;
    call_with(modes, step->kind == run::WatchStep::Kind::Added ? on_added : on_removed, std::move(step->match));
  }
}

// The watch started with the GIL released; a run error raised, a thread that could not be
// created the panic.
std::unique_ptr<run::EventWatch> start_watch(WatchStart start) {
  auto started = without_gil([&start] { return start(); });
  if (started) return std::move(*started);
  if (auto* error = std::get_if<ZelkorError>(&started.error())) raise_run_error(std::move(*error));
  thread_start_failed(std::get<std::error_code>(started.error()));
}

}  // namespace

PyObject* discover_blocking(const RunModes& modes, PyObject* self) {
  return guarded<PyObject*>(nullptr, [&] { return match_list(modes, run_to_end(modes.make_run(self))); });
}

PyObject* discover_streaming(const RunModes& modes, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&] {
    const std::string function = method_name(modes.class_name, "discover_streaming");
    const auto bound = Arguments<"callback">::bind(function.c_str(), 1, args, nargs, kwnames);
    Run discovery = modes.make_run(self);
    const Ref callback = Ref::borrow(bound.get<"callback">());
    if (modes.streaming_channel) {
      return match_list(modes, stream_from_thread(modes, std::move(discovery), *modes.streaming_channel, callback.get()));
    }
    Matches matches = run_to_end(std::move(discovery));
    for (const DeviceMatch& match : matches) call_with_copy(modes, callback.get(), match);
    return match_list(modes, std::move(matches));
  });
}

PyObject* discover_async(const RunModes& modes, PyObject* self) {
  return guarded<PyObject*>(nullptr, [&] {
    BridgeRun make_run = [discovery = modes.make_run(self), modes = &modes](rt::Runtime& runtime) mutable {
      return bridged(discovery(runtime, run::MatchSink{}), modes);
    };
    return into_asyncio_future(std::move(make_run), modes.panic_text);
  });
}

PyObject* watch_polling(const RunModes& modes, PyObject* self, const CancelFlag& token, PyObject* const* args,
                        Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    const std::string function = method_name(modes.class_name, "watch");
    const auto bound = Arguments<"on_added", "on_removed", "interval_ms">::bind(function.c_str(), 3, args, nargs, kwnames);
    const Duration interval =
        Duration::from_millis(bound.convert_optional<"interval_ms">(to_u64).value_or(modes.watch_interval_ms));
    if (!token) raise(PyExc_ValueError, modes.watch_requires_token);
    const Ref on_added = Ref::borrow(bound.get<"on_added">());
    const Ref on_removed = Ref::borrow(bound.get<"on_removed">());
    Matches previous;
    while (!is_cancelled(token)) {
      Matches current = run_to_end(modes.make_run(self));
      // Looked at before the callbacks, which may cancel the token themselves. A poll cut
      // short by the token found what it reports, but a device it lacks may only not have
      // been reached: calling it removed would be a guess.
      const bool cut_short =
          is_cancelled(token) && !(modes.runs_ignore_token != nullptr && modes.runs_ignore_token(self));
      const MatchDiff diff = diff_matches(previous, current);
      for (const DeviceMatch* match : diff.added) call_with_copy(modes, on_added.get(), *match);
      if (cut_short) break;
      for (const DeviceMatch* match : diff.removed) call_with_copy(modes, on_removed.get(), *match);
      previous = std::move(current);
      wait_between_polls(interval, token);
    }
    Py_RETURN_NONE;
  });
}

PyObject* watch_events(const RunModes& modes, PyObject* self, const CancelFlag& token, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    const std::string function = method_name(modes.class_name, "watch");
    const auto bound = Arguments<"on_added", "on_removed", "interval_ms">::bind(function.c_str(), 3, args, nargs, kwnames);
    // Events come as they happen: the interval is checked and nothing else.
    bound.convert_optional<"interval_ms">(to_u64);
    if (!token) raise(PyExc_ValueError, modes.watch_requires_token);
    const Ref on_added = Ref::borrow(bound.get<"on_added">());
    const Ref on_removed = Ref::borrow(bound.get<"on_removed">());
    const std::unique_ptr<run::EventWatch> watch = start_watch(modes.make_watch(self));
    std::exception_ptr failure;
    try {
      follow(modes, *watch, token, on_added.get(), on_removed.get());
    } catch (...) {
      if (rt::forced_unwind_in_flight()) throw;  // the thread is ending: it never re-attaches
      failure = std::current_exception();
    }
    // Stopped here, by its destructor only as a last resort: its thread may be inside a probe
    // that takes a while, and the GIL is released and taken again while no exception unwinds.
    without_gil([&watch] { watch->stop(); });
    if (failure) std::rethrow_exception(failure);
    Py_RETURN_NONE;
  });
}

}  // namespace zelkor::py
