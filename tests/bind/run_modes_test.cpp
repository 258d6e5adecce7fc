// The four ways of running, driven by a run whose course each test scripts: what it finds run
// after run, where and how it fails, whether it cuts a poll short or waits for another Python
// thread. No socket, port or device takes part, so each rule shows on its own.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bind/device_match.hpp"
#include "interpreter.hpp"
#include "py/asyncio_bridge.hpp"
#include "py/errors.hpp"
#include "py/gil.hpp"
#include "py/native_object.hpp"
#include "py/run_modes.hpp"
#include "runtime/thread.hpp"

namespace zelkor::testing {
namespace {

constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
constexpr auto kPatience = std::chrono::seconds(5);

enum class Ending {
  Fails,   // with an error value
  Throws,  // by an exception out of the run
};

struct Script {
  // The addresses each run finds, run after run; the last list serves every later run.
  std::vector<std::vector<std::string>> runs{{"a", "b", "c"}};
  // Run `failing_run` (counted from 0) ends after `fail_after` matches as `ending` says.
  std::size_t failing_run = kNever;
  std::size_t fail_after = 0;
  Ending ending = Ending::Fails;
  // Run `cancelling_run` cancels the token after its first match, as a cancel during a poll does.
  std::size_t cancelling_run = kNever;
  // Making a run raises ValueError.
  bool refuse = false;
  // Every run waits at its start until another Python thread has called open_gate().
  bool gated = false;
  // The runs never look at the token, as a listing's don't.
  bool ignores_token = false;
  CancelFlag token;
};

// Written before each call and only read while it goes; a detached run is waited for before
// the next test.
Script script;
std::atomic<std::size_t> runs_made, runs_started, runs_finished;

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool waiting = false;
  bool open = false;
  bool missed = false;  // a run gave up waiting
} gate;

void wait_at_gate() {
  std::unique_lock lock(gate.mutex);
  gate.waiting = true;
  gate.changed.notify_all();
  if (!gate.changed.wait_for(lock, kPatience, [] { return gate.open; })) gate.missed = true;
}

// Called by another Python thread: it waits, without the GIL, for a run at the gate, then takes
// the GIL back before it opens the gate, which it can only do while the call that drives the
// run has given the GIL up.
PyObject* open_gate(PyObject*, PyObject*) {
  py::without_gil([] {
    std::unique_lock lock(gate.mutex);
    gate.changed.wait_for(lock, kPatience, [] { return gate.waiting; });
  });
  const std::lock_guard lock(gate.mutex);
  gate.open = true;
  gate.changed.notify_all();
  Py_RETURN_NONE;
}

struct CountFinished {
  ~CountFinished() { ++runs_finished; }
};

asio::awaitable<run::RunOutcome> scripted_run(std::size_t number, run::MatchSink sink) {
  ++runs_started;
  const CountFinished count_finished;
  if (script.gated) wait_at_gate();
  const bool failing = number == script.failing_run;
  std::vector<DeviceMatch> found;
  for (const std::string& address : script.runs[std::min(number, script.runs.size() - 1)]) {
    if (failing && found.size() == script.fail_after) break;
    DeviceMatch match;
    match.address = address;
    sink.send(match);
    found.push_back(std::move(match));
    if (number == script.cancelling_run) script.token->store(true);
  }
  if (failing && script.ending == Ending::Throws) throw std::runtime_error("scripted failure");
  if (failing) co_return std::unexpected(ZelkorError{ZelkorError::Usb{"scripted failure"}});
  co_return found;
}

py::Run make_scripted_run(PyObject*) {
  if (script.refuse) py::raise(PyExc_ValueError, "scripted refusal");
  return [number = runs_made++](rt::Runtime&, run::MatchSink sink) { return scripted_run(number, std::move(sink)); };
}

// A channel of two: a run of three matches can fill it.
const py::RunModes kChannelled{
    .class_name = "Scripted",
    .make_run = make_scripted_run,
    .wrap_match = bind::wrap_device_match,
    .streaming_channel = 2,
    .panic_text = py::PanicText::FailureMessage,
    .watch_interval_ms = std::numeric_limits<std::uint64_t>::max(),
    .watch_requires_token = "Scripted.watch() requires a cancellation_token",
    .runs_ignore_token = [](PyObject*) { return script.ignores_token; },
};

const py::RunModes kUnchannelled{
    .class_name = "Scripted",
    .make_run = make_scripted_run,
    .wrap_match = bind::wrap_device_match,
    .streaming_channel = std::nullopt,
    .panic_text = py::PanicText::UnknownError,
    .watch_interval_ms = std::numeric_limits<std::uint64_t>::max(),
    .watch_requires_token = "Scripted.watch() requires a cancellation_token",
    .runs_ignore_token = [](PyObject*) { return script.ignores_token; },
};

const py::RunModes* modes = &kChannelled;

PyObject* discover(PyObject* self, PyObject*) { return py::discover_blocking(*modes, self); }

PyObject* discover_streaming(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return py::discover_streaming(*modes, self, args, nargs, kwnames);
}

PyObject* discover_async(PyObject* self, PyObject*) { return py::discover_async(*modes, self); }

PyObject* watch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return py::watch_polling(*modes, self, script.token, args, nargs, kwnames);
}

template <class Function>
PyCFunction as_method(Function function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef scripted_functions[] = {
    {"discover", discover, METH_NOARGS, nullptr},
    {"discover_streaming", as_method(discover_streaming), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"discover_async", discover_async, METH_NOARGS, nullptr},
    {"watch", as_method(watch), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"open_gate", open_gate, METH_NOARGS, nullptr},
};

// The functions above, the panic exception classes and helpers, in the tests' globals.
void install_once() {
  static const bool installed = [] {
    const py::Ref globals = eval_python("globals()");
    for (PyMethodDef& def : scripted_functions) {
      const py::Ref function = py::Ref::steal(PyCFunction_New(&def, nullptr));
      PyDict_SetItemString(globals.get(), def.ml_name, function.get());
    }
    PyDict_SetItemString(globals.get(), "Panic", py::panic_exception_type());
    PyDict_SetItemString(globals.get(), "BridgePanic", py::bridge_panic_type());
    // `refs(objects)` equals `refs(fresh(objects))` when nothing but the list holds them.
    run_python(
        "import asyncio, sys, threading, time\n"
        "refs = lambda objects: [sys.getrefcount(o) for o in objects]\n"
        "fresh = lambda objects: [object() for _ in objects]\n"
        "async def awaited():\n"
        "    return await discover_async()\n");
    return true;
  }();
  (void)installed;
}

class RunModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_once();
    modes = &kChannelled;
    script = Script{};
    runs_made = runs_started = runs_finished = 0;
    const std::lock_guard lock(gate.mutex);
    gate.waiting = gate.open = gate.missed = false;
    run_python("scripted_token = zelkor.CancellationToken()\n");
    script.token = py::native_value<CancelFlag>(eval_python("scripted_token").get());
  }

  // A run left to finish by itself is over before the next test writes the script.
  void TearDown() override {
    py::without_gil([] {
      const auto deadline = std::chrono::steady_clock::now() + kPatience;
      while (runs_finished < runs_started && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    EXPECT_EQ(runs_finished, runs_started);
  }

  static bool holds(const char* expression) {
    const py::Ref value = eval_python(expression);
    return value && PyObject_IsTrue(value.get()) == 1;
  }
};

// `snippet` with CALL replaced by `call`.
std::string with_call(std::string snippet, std::string_view call) {
  return snippet.replace(snippet.find("CALL"), 4, call);
}

std::string repr(const char* expression) {
  const py::Ref text = eval_python((std::string("repr(") + expression + ")").c_str());
  return text ? PyUnicode_AsUTF8(text.get()) : "?";
}

// Each way run into a failure: what it raises and which matches reached the callbacks first.
// Streaming over a channel calls back with every match sent before the failure; every other
// way calls back only with what a finished run returned.
struct FailureCase {
  const char* name;
  const py::RunModes* modes;
  const char* call;
  std::size_t failing_run;
  Ending ending;
  const char* raised;  // (type, text) the call ends with
  const char* seen;    // the addresses called back, in order
};

class RunFailureTest : public RunModesTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunFailureTest, RaisesAfterTheMatchesItHandedOn) {
  const FailureCase& c = GetParam();
  modes = c.modes;
  script.runs = {{"a", "b"}, {"a", "c", "d"}};
  script.failing_run = c.failing_run;
  script.fail_after = 2;
  script.ending = c.ending;
  run_python(with_call(R"(
seen = []
def callback(match):
    seen.append(match.address)
before = sys.getrefcount(callback)
try:
    CALL
    outcome = None
except BaseException as error:
    outcome = (type(error), str(error))
)",
                       c.call)
                 .c_str());
  EXPECT_TRUE(holds((std::string("outcome == ") + c.raised).c_str())) << repr("outcome");
  EXPECT_TRUE(holds((std::string("seen == ") + c.seen).c_str())) << repr("seen");
  EXPECT_TRUE(holds("sys.getrefcount(callback) == before"));
  EXPECT_EQ(runs_made, script.failing_run + 1);  // nothing runs after the failure
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RunFailureTest,
    ::testing::Values(
        FailureCase{"DiscoverFails", &kChannelled, "discover()", 0, Ending::Fails, "(RuntimeError, 'scripted failure')",
                    "[]"},
        FailureCase{"DiscoverThrows", &kChannelled, "discover()", 0, Ending::Throws, "(Panic, 'scripted failure')", "[]"},
        FailureCase{"ChannelFails", &kChannelled, "discover_streaming(callback)", 0, Ending::Fails,
                    "(RuntimeError, 'scripted failure')", "['a', 'b']"},
        FailureCase{"ChannelThrows", &kChannelled, "discover_streaming(callback)", 0, Ending::Throws,
                    "(RuntimeError, 'discovery thread panicked')", "['a', 'b']"},
        FailureCase{"ListFirstFails", &kUnchannelled, "discover_streaming(callback)", 0, Ending::Fails,
                    "(RuntimeError, 'scripted failure')", "[]"},
        FailureCase{"ListFirstThrows", &kUnchannelled, "discover_streaming(callback)", 0, Ending::Throws,
                    "(Panic, 'scripted failure')", "[]"},
        FailureCase{"AsyncFails", &kChannelled, "asyncio.run(awaited())", 0, Ending::Fails,
                    "(RuntimeError, 'scripted failure')", "[]"},
        FailureCase{"AsyncThrows", &kChannelled, "asyncio.run(awaited())", 0, Ending::Throws,
                    "(BridgePanic, 'asyncio bridge: the discovery run panicked: scripted failure')", "[]"},
        FailureCase{"AsyncThrowsUnknown", &kUnchannelled, "asyncio.run(awaited())", 0, Ending::Throws,
                    "(BridgePanic, 'asyncio bridge: the discovery run panicked: unknown error')", "[]"},
        // The second poll fails: the first one's devices were reported, the failing one's not.
        FailureCase{"WatchPollFails", &kChannelled, "watch(callback, callback, 0)", 1, Ending::Fails,
                    "(RuntimeError, 'scripted failure')", "['a', 'b']"},
        FailureCase{"WatchPollThrows", &kChannelled, "watch(callback, callback, 0)", 1, Ending::Throws,
                    "(Panic, 'scripted failure')", "['a', 'b']"}),
    [](const auto& info) { return std::string(info.param.name); });

// One call of a way, with the modes it runs under.
struct WayCase {
  const char* name;
  const py::RunModes* modes;
  const char* call;
};

std::string way_name(const ::testing::TestParamInfo<WayCase>& info) { return info.param.name; }

// A run that is refused starts nothing, whichever way is asked for.
class RefusedRunTest : public RunModesTest, public ::testing::WithParamInterface<WayCase> {};

TEST_P(RefusedRunTest, RaisesBeforeAnyRun) {
  modes = GetParam().modes;
  script.refuse = true;
  run_python(with_call(R"(
seen = []
try:
    CALL
except ValueError as error:
    refused = str(error)
)",
                       GetParam().call)
                 .c_str());
  EXPECT_TRUE(holds("refused == 'scripted refusal' and seen == []")) << repr("refused");
  EXPECT_EQ(runs_started, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, RefusedRunTest,
                         ::testing::Values(WayCase{"Discover", &kChannelled, "discover()"},
                                           WayCase{"Channel", &kChannelled, "discover_streaming(seen.append)"},
                                           WayCase{"ListFirst", &kUnchannelled, "discover_streaming(seen.append)"},
                                           WayCase{"Async", &kChannelled, "asyncio.run(awaited())"},
                                           WayCase{"Watch", &kChannelled, "watch(seen.append, seen.append, 0)"}),
                         way_name);

TEST_F(RunModesTest, EveryWayReturnsNewObjectsOnlyItsListHolds) {
  run_python(R"(
seen = []
def callback(match):
    seen.append(match)
    return returned
returned = object()
callback_refs, returned_refs = sys.getrefcount(callback), sys.getrefcount(returned)
listed = discover()
streamed = discover_streaming(callback)
awaited_list = asyncio.run(awaited())
assert [m.address for m in listed] == [m.address for m in seen] == ['a', 'b', 'c']
assert listed == streamed == seen == awaited_list
assert all(a is not b for a, b in zip(streamed, seen))
for objects in (listed, streamed, seen, awaited_list):
    assert refs(objects) == refs(fresh(objects)), refs(objects)
assert sys.getrefcount(callback) == callback_refs and sys.getrefcount(returned) == returned_refs
)");
  EXPECT_EQ(runs_made, 3u);
}

// A callback that raises at its second call: the exception ends the call unchanged and no
// other callback is made; a run streaming on its own thread is left to finish by itself (the
// fixture waits for it).
class RaisingCallbackTest : public RunModesTest, public ::testing::WithParamInterface<WayCase> {};

TEST_P(RaisingCallbackTest, EndsTheCallAtOnce) {
  modes = GetParam().modes;
  run_python(with_call(R"(
seen = []
failure = LookupError('second')
def callback(match):
    seen.append(match)
    if len(seen) == 2:
        raise failure
before = sys.getrefcount(callback)
try:
    CALL
except LookupError as error:
    raised = error
assert raised is failure
# Its traceback holds the callback's frame, and that frame the second match.
failure.__traceback__ = raised = None
assert [m.address for m in seen] == ['a', 'b']
assert refs(seen) == refs(fresh(seen)) and sys.getrefcount(callback) == before
assert not scripted_token.is_cancelled()
)",
                       GetParam().call)
                 .c_str());
  EXPECT_EQ(runs_made, 1u);  // a watch polls no more
}

INSTANTIATE_TEST_SUITE_P(Ways, RaisingCallbackTest,
                         ::testing::Values(WayCase{"Channel", &kChannelled, "discover_streaming(callback)"},
                                           WayCase{"ListFirst", &kUnchannelled, "discover_streaming(callback)"},
                                           WayCase{"Watch", &kChannelled, "watch(callback, callback, 0)"}),
                         way_name);

// Nothing examines a callback before its first call.
TEST_F(RunModesTest, ANonCallableFailsAtTheFirstMatchOnly) {
  script.runs = {{}};
  run_python("assert discover_streaming(5) == []\n");
  modes = &kUnchannelled;
  run_python("assert discover_streaming(5) == []\n");
  script.runs = {{"a"}};
  run_python(R"(
for call in (lambda: discover_streaming(5), lambda: watch(5, 5, 0)):
    try:
        call()
        raise AssertionError('returned')
    except TypeError as error:
        assert str(error) == "'int' object is not callable", error
)");
}

// While it lives the process can start no thread: its real user is one whose process limit is
// already reached. Root is exempt from the limit, hence the change of user, undone at the end.
class NoNewThreads {
 public:
  NoNewThreads() {
    getrlimit(RLIMIT_NPROC, &saved_);
    rlimit none = saved_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_NPROC, &none);
    if (getuid() == 0) changed_user_ = setresuid(kNobody, kNobody, 0) == 0;
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;
  ~NoNewThreads() {
    if (changed_user_) {
      EXPECT_EQ(setresuid(0, 0, 0), 0);
    }
    setrlimit(RLIMIT_NPROC, &saved_);
  }

  static bool in_force() {
    auto started = rt::Thread::start("", rt::kRuntimeStackSize, [] {});
    if (started) started->join();
    return !started;
  }

 private:
  static constexpr uid_t kNobody = 65534;
  rlimit saved_{};
  bool changed_user_ = false;
};

TEST_F(RunModesTest, AStreamingThreadThatCannotStartIsAPanicBeforeAnyRun) {
  run_python("before = sys.getrefcount(print)\n");
  {
    const NoNewThreads no_new_threads;
    if (!NoNewThreads::in_force()) {
      GTEST_SKIP() << "threads can still be started here";
    }
    run_python(R"(
try:
    discover_streaming(print)
except Panic as error:
    refused = str(error)
)");
  }
  EXPECT_TRUE(holds("refused.startswith('failed to spawn thread: ') and sys.getrefcount(print) == before"))
      << repr("refused");
  EXPECT_EQ(runs_made, 1u);
  EXPECT_EQ(runs_started, 0u);
}

// Each way lets another Python thread run while its run goes: that thread has to take the GIL
// back before it can open the gate the run waits at.
class GilReleasedTest : public RunModesTest, public ::testing::WithParamInterface<WayCase> {};

TEST_P(GilReleasedTest, AnotherPythonThreadOpensTheGate) {
  modes = GetParam().modes;
  script.gated = true;
  run_python(with_call(R"(
opener = threading.Thread(target=open_gate)
opener.start()
seen = []
def cancel(match):
    seen.append(match.address)
    scripted_token.cancel()
CALL
opener.join()
assert seen == ['a', 'b', 'c'], seen
)",
                       GetParam().call)
                 .c_str());
  EXPECT_FALSE(gate.missed);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, GilReleasedTest,
    ::testing::Values(WayCase{"Discover", &kChannelled, "seen = [m.address for m in discover()]"},
                      WayCase{"Channel", &kChannelled, "discover_streaming(lambda match: seen.append(match.address))"},
                      WayCase{"ListFirst", &kUnchannelled, "discover_streaming(lambda match: seen.append(match.address))"},
                      WayCase{"Watch", &kChannelled, "watch(cancel, None, 0)"}),
    way_name);

TEST_F(RunModesTest, WatchReportsEachChangeAddedFirst) {
  script.runs = {{"a", "b"}, {"b", "c", "d"}, {"d"}};
  run_python(R"(
events = []
def added(match):
    events.append('+' + match.address)
def removed(match):
    events.append('-' + match.address)
    if match.address == 'c':
        scripted_token.cancel()
assert watch(added, removed, 0) is None
# The cancel comes at the first of two removals: the second is still reported, then no poll.
assert events == ['+a', '+b', '+c', '+d', '-a', '-b', '-c'], events
)");
  EXPECT_EQ(runs_made, 3u);
}

// A poll during which the token was set reports what it found; what it lacks it may only not
// have reached, so nothing is called removed. Runs that never look at the token are whole.
struct CutShortCase {
  bool ignores_token;
  const char* expected;
};

class WatchCutShortTest : public RunModesTest, public ::testing::WithParamInterface<CutShortCase> {};

TEST_P(WatchCutShortTest, ReportsThePollsAdditionsAndItsRemovalsOnlyWhenWhole) {
  script.runs = {{"a", "b"}, {"a", "c"}};
  script.cancelling_run = 1;
  script.ignores_token = GetParam().ignores_token;
  // clang-format off
  run_python((std::string(R"(
events = []
assert watch(lambda m: events.append('+' + m.address), lambda m: events.append('-' + m.address), 0) is None
assert events == )") + GetParam().expected + ", events\n").c_str());
  // clang-format on
  EXPECT_EQ(runs_made, 2u);
}

INSTANTIATE_TEST_SUITE_P(Polls, WatchCutShortTest,
                         ::testing::Values(CutShortCase{false, "['+a', '+b', '+c']"},
                                           CutShortCase{true, "['+a', '+b', '+c', '-b']"}));

TEST_F(RunModesTest, WatchTokenChecksComeBeforeAnyRun) {
  run_python(R"(
scripted_token.cancel()
assert watch(None, None, 0) is None
)");
  script.token = nullptr;
  run_python(R"(
try:
    watch(None, None, 0)
    raise AssertionError('returned')
except ValueError as error:
    assert str(error) == 'Scripted.watch() requires a cancellation_token', error
)");
  EXPECT_EQ(runs_made, 0u);
}

// An endless wait, whether asked for or the default, ends within a slice of the cancel and
// polls nothing before it.
class WatchWaitTest : public RunModesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WatchWaitTest, ACancelEndsTheWaitWithinASlice) {
  run_python(with_call(R"(
cancelled_at = []
def cancel_later():
    time.sleep(0.2)
    cancelled_at.append(time.monotonic())
    scripted_token.cancel()
canceller = threading.Thread(target=cancel_later)
canceller.start()
watch(lambda m: None, None, CALL)
late_by = time.monotonic() - cancelled_at[0]
canceller.join()
# Slices of 50 ms see the cancel within one; a wait in slices of a second would see it 0.8 s
# late. The rest is a loaded machine's slack.
assert late_by < 0.5, late_by
)",
                       GetParam())
                 .c_str());
  EXPECT_EQ(runs_made, 1u);
}

INSTANTIATE_TEST_SUITE_P(Intervals, WatchWaitTest, ::testing::Values("2**64 - 1", "None"),
                         [](const auto& info) { return info.index == 0 ? "Largest" : "Default"; });

}  // namespace
}  // namespace zelkor::testing
