#pragma once
// The ways every discovery class runs, written once: discover() blocks the calling thread,
// discover_streaming(callback) calls back while the run goes, discover_async() returns an
// asyncio future, and watch(on_added, on_removed, interval_ms) polls, or follows a watch's
// events, until the token is cancelled. A class supplies how one run (or watch) is made and
// the few traits in which the classes differ (RunModes); the rules for the GIL, threads and
// object lifetimes live here.
//
// Each function below is a whole method body: it binds the method's arguments, never lets a
// C++ exception out, and returns a new reference, or nullptr with the Python error set.

#include <asio.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "py/asyncio_bridge.hpp"
#include "py/compat.hpp"
#include "run/event_watch.hpp"
#include "run/match_sink.hpp"
#include "run/run_outcome.hpp"
#include "runtime/runtime.hpp"
#include "types/cancel_flag.hpp"
#include "types/device_match.hpp"

namespace zelkor::py {

// One run over its own copy of an instance's settings, called once. It is started on `runtime` (its tasks
// belong there; blocking and streaming runs get the shared runtime, async runs the bridge's)
// and hands each match to `sink` as soon as it is found. The awaitable must own everything it
// uses (take the settings as coroutine parameters, by value): the Run that made it is
// destroyed before the awaitable finishes. A run that never suspends (a listing) runs wholly
// on the thread that drives it.
using Run = std::move_only_function<asio::awaitable<run::RunOutcome>(rt::Runtime& runtime, run::MatchSink sink)>;

// The start of one event-driven watch over its own copy of an instance's settings and token,
// called once, with the GIL released: the started watch, or why it did not start.
using WatchStart = std::move_only_function<std::expected<std::unique_ptr<run::EventWatch>, run::WatchStartError>()>;

// What one discovery class tells the run modes. Give it static storage: an async run still
// uses it when its future is completed, long after the call returned.
struct RunModes {
  // The class's Python name: the argument errors name "TcpDiscovery.watch()" and so on.
  std::string_view class_name;
  // Makes the next run, with the GIL held, from the instance `self`: checks what a run needs
  // (raising ValueError and throwing ErrorAlreadySet when it is refused) and copies the
  // settings. Called once per run, so once per watch poll and never for a watch whose token
  // is already cancelled.
  Run (*make_run)(PyObject* self);
  // The DeviceMatch class's wrapper (bind/device_match.hpp): the classes sit above these
  // modes, so the record class is handed down.
  PyObject* (*wrap_match)(DeviceMatch record);
  // discover_streaming: with a capacity, a thread of its own drives the run and sends each
  // match over a channel of that capacity while the calling thread makes the callbacks; with
  // none, the run goes to its end first as in discover(), then each match goes to the callback.
  std::optional<std::size_t> streaming_channel;
  // discover_async: what the future of a run that ended by throwing says after its prefix.
  PanicText panic_text = PanicText::FailureMessage;
  // watch_polling: the interval when `interval_ms` is None; both watches: the ValueError text
  // for an instance without a cancellation token.
  std::uint64_t watch_interval_ms = 0;
  const char* watch_requires_token = nullptr;
  // Whether the runs of `self` never look at the token (a listing), so that a watch poll
  // during which it was set is whole all the same. Null: every run looks at it.
  bool (*runs_ignore_token)(PyObject* self) = nullptr;
  // watch_events: makes the watch's start, with the GIL held, from the instance `self` (copies
  // the settings and the token). Called once per watch, after the token check.
  WatchStart (*make_watch)(PyObject* self) = nullptr;
};

// discover(): the run on the shared runtime, driven from the calling thread with the GIL
// released; the list of matches, or the run's error raised (ValueError for an invalid subnet,
// RuntimeError otherwise).
PyObject* discover_blocking(const RunModes& modes, PyObject* self);

// discover_streaming(callback): `callback(match)` with the GIL held for each match, in the
// run's order, each a new object made from a copy; then the list, as discover() gives it. The
// GIL is released while the call waits for the next match. A callback's exception ends the
// call at once and propagates (a streaming thread is left to finish its run by itself); a
// streaming thread that died by an exception gives RuntimeError "discovery thread panicked".
PyObject* discover_streaming(const RunModes& modes, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames);

// discover_async(): an asyncio future on the running loop for the run on the bridge's runtime
// (py/asyncio_bridge.hpp); it is made, and its settings checked, before this returns.
PyObject* discover_async(const RunModes& modes, PyObject* self);

// watch(on_added, on_removed, interval_ms), all three required: one run as discover() runs it
// after another, each compared by address with the one before; `on_added` is called for every
// new address, then `on_removed` for every vanished one, each with a new object made from a
// copy; between polls a wait of `interval_ms` in whole 50 ms sleeps with the GIL released.
// The token (`token`, the instance's) is tested before the first poll, after every poll,
// before every sleep and after every wait. A poll during which it was set may have stopped
// before it reached some devices: its additions are reported, its removals are not (unless
// its runs ignore the token). Returns None once the token is found cancelled; a poll's error
// or a callback's exception ends the watch and propagates.
PyObject* watch_polling(const RunModes& modes, PyObject* self, const CancelFlag& token, PyObject* const* args,
                        Py_ssize_t nargs, PyObject* kwnames);

// watch(on_added, on_removed, interval_ms), all three required, `interval_ms` checked and then
// ignored: the watch's events instead of polls. The watch is started with the GIL released; a
// start that fails raises its run error, or the panic "failed to spawn thread" for a thread
// that could not be created. Then `on_added` for each device present at the start, in the
// watch's order, and, while the token (`token`, the instance's) is not found set before a
// wait, one step at a time with the GIL released for each wait: `on_added` for an arrival,
// `on_removed` for a removal, each with a new object. Returns None once the token is found
// set or the events end; a step's error or a callback's exception ends the watch and
// propagates. The watch is stopped and joined with the GIL released on every one of these
// ways out.
PyObject* watch_events(const RunModes& modes, PyObject* self, const CancelFlag& token, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames);

}  // namespace zelkor::py
