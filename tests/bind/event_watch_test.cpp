// The event-driven watch mode over a watch whose start, initial devices and steps the test
// scripts: what is called back and in which order, what is raised, and that the watch is
// stopped, with the GIL released, on every way out.

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bind/device_match.hpp"
#include "interpreter.hpp"
#include "py/native_object.hpp"
#include "py/run_modes.hpp"

namespace zelkor::testing {
namespace {

using Kind = run::WatchStep::Kind;
using Step = std::expected<run::WatchStep, ZelkorError>;

// The callbacks record only the address, so the other fields can keep their defaults.
DeviceMatch device(const char* address) {
  DeviceMatch match;
  match.transport = Transport::Usb;
  match.address = address;
  return match;
}

// Idle and Ended steps are written without an address, since they lead to no callback.
run::WatchStep step(Kind kind, const char* address = "") { return {kind, device(address)}; }

// One case: what the watch supplies, what the callbacks do, and what must be observed afterwards.
// Designated initialisers must follow the declaration order of these fields, and an omitted field
// keeps its default.
struct Script {
  std::string name;
  // The error the start gives; without one it starts a watch of the fields below.
  std::optional<run::WatchStartError> start_error;
  std::vector<const char*> initial;
  // Each entry is a step or an error, so a script can fail at a chosen point.
  std::vector<Step> steps;  // then Idle steps
  // Python statements run by the callbacks before they record their call; they may raise.
  std::string on_added = "pass";
  std::string on_removed = "pass";
  // What the call gives: "None", or the exception's class and text.
  std::string outcome;
  std::vector<std::string> calls;
  // Idle and failing steps count too, so one wait too many is noticed.
  int nexts = 0;  // steps taken
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
// bytes.
void PrintTo(const Script& script, std::ostream* out) { *out << script.name; }

// What the scripted watch saw, read after the call.
struct Seen {
  // Kept outside the watch, because the watch is gone by the time the test reads these values.
  int nexts = 0;
  int stops = 0;
  bool stopped_with_gil = false;
  bool stepped_with_gil = false;
  bool destroyed = false;
};

// Plays a Script without waiting or starting a thread, so a case depends on nothing but its own
// text. It copies the steps and reports through `seen`.
class ScriptedWatch final : public run::EventWatch {
 public:
  ScriptedWatch(const Script& script, Seen& seen) : seen_(seen), steps_(script.steps.begin(), script.steps.end()) {
    for (const char* address : script.initial) initial_.push_back(device(address));
  }
  ~ScriptedWatch() override { seen_.destroyed = true; }

  std::vector<DeviceMatch> take_initial_devices() noexcept override { return std::move(initial_); }

  Step next() override {
    ++seen_.nexts;
    // Once true it stays true: a single step taken with the GIL held fails the case, whichever
    // step it was.
    seen_.stepped_with_gil |= PyGILState_Check() != 0;
    // A script that runs out goes on idling. A case without an Ended step must therefore finish
    // through an error, a raising callback or the token, or the call would not return.
    if (steps_.empty()) return step(Kind::Idle);
    Step next = std::move(steps_.front());
    steps_.pop_front();
    return next;
  }

  void stop() noexcept override {
    ++seen_.stops;
    seen_.stopped_with_gil |= PyGILState_Check() != 0;
  }

 private:
  Seen& seen_;
  std::vector<DeviceMatch> initial_;
  std::deque<Step> steps_;
};

// Passes the script to scripted_start, whose only parameter is a Python object. The script must
// outlive the call, since only its address is kept.
const Script* current = nullptr;
Seen seen;

py::WatchStart scripted_start(PyObject*) {
  // `current` is read when scripted_start runs, but the watch is built only when this function is
  // called. A start error returns before a watch exists.
  return [script = current]() -> std::expected<std::unique_ptr<run::EventWatch>, run::WatchStartError> {
    if (script->start_error) return std::unexpected(*script->start_error);
    return std::make_unique<ScriptedWatch>(*script, seen);
  };
}

// Only watch_events is used with these modes, so make_run can stay null.
const py::RunModes kModes{
    .class_name = "Scripted",
    .make_run = nullptr,
    .wrap_match = bind::wrap_device_match,
    .streaming_channel = std::nullopt,
    .watch_requires_token = "Scripted.watch() requires a cancellation_token",
    .make_watch = scripted_start,
};

// Given to watch_events as the instance's token. run_script sets it before each call, and null
// means that there is none.
CancelFlag watched_token;

PyObject* scripted_watch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return py::watch_events(kModes, self, watched_token, args, nargs, kwnames);
}

// The function takes four arguments, unlike a PyCFunction, so it is cast through a plain function
// pointer, and the flags tell Python its real form. CPython keeps a pointer to this definition, so
// it needs static storage.
PyMethodDef scripted_watch_def = {"scripted_watch",
                                  reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(scripted_watch)),
                                  METH_FASTCALL | METH_KEYWORDS, nullptr};

// The instance's token: the globals' `token`, which the callbacks can cancel.
const CancelFlag& token_flag() {
  static const py::Ref token = eval_python("token");
  return py::native_value<CancelFlag>(token.get());
}

// The script's call in Python, with or without a token; its outcome and the callbacks in
// order are left in the globals.
void run_script(const Script& script, bool with_token = true) {
  // Runs once per process. PyDict_SetItemString takes its own reference, so the function object
  // survives the release of `function`.
  static const bool installed = [] {
    const py::Ref globals = eval_python("globals()");
    const py::Ref function = py::Ref::steal(PyCFunction_NewEx(&scripted_watch_def, nullptr, nullptr));
    return function && PyDict_SetItemString(globals.get(), "scripted_watch", function.get()) == 0;
  }();
  ASSERT_TRUE(installed);
  current = &script;
  // Clears the counts and flags of the previous case before a new watch writes to them.
  seen = {};
  watched_token = with_token ? token_flag() : nullptr;
  // The reset undoes a cancel made by an earlier script's callback. The statements are placed
  // inside triple-quoted Python strings, so they must not contain three double quotes, and Python
  // would interpret a backslash in them.
  run_python(("token.reset()\ncalls = []\nadded_code = \"\"\"" + script.on_added + "\"\"\"\nremoved_code = \"\"\"" +
              script.on_removed + "\"\"\"\n")
                 .c_str());
  // exec sees the callback's local `match`. It runs before the append, so a callback that raises
  // leaves no record: if 'b' raises, only 'added a' is in the list. Catching BaseException puts
  // every raised exception into `outcome`.
  run_python(
      "def on_added(match):\n"
      "    exec(added_code)\n"
      "    calls.append('added ' + match.address)\n"
      "def on_removed(match):\n"
      "    exec(removed_code)\n"
      "    calls.append('removed ' + match.address)\n"
      "try:\n"
      "    outcome = repr(scripted_watch(on_added, on_removed, None))\n"
      "except BaseException as e:\n"
      "    outcome = type(e).__name__ + ': ' + str(e)\n");
}

std::vector<std::string> calls() {
  const py::Ref list = eval_python("calls");
  std::vector<std::string> got;
  // The list items are borrowed references and their UTF-8 text belongs to the string objects, so
  // the text is copied into std::string.
  for (Py_ssize_t i = 0; list && i < PyList_GET_SIZE(list.get()); ++i) {
    got.emplace_back(PyUnicode_AsUTF8(PyList_GET_ITEM(list.get(), i)));
  }
  return got;
}

std::string outcome() {
  const py::Ref text = eval_python("outcome");
  return text ? PyUnicode_AsUTF8(text.get()) : "";
}

class EventWatchTest : public ::testing::TestWithParam<Script> {};

// The code 5 returns in the expected outcome as "error 0x00000005".
const ZelkorError kReceiveFailed{ZelkorError::Usb{"failed to receive hotplug events", 5}};

// Steps addressed "never" must not be reached. In the first case Idle, c, a, Idle and Ended make 5
// steps, and the sixth stays unread. Where the token is set while 'a' is reported, 'b' is still
// called back, but nexts is 0 because the token is checked before the first wait.
INSTANTIATE_TEST_SUITE_P(
    Scripts, EventWatchTest,
    ::testing::Values(
        Script{.name = "InitialDevicesThenEventsInOrderUntilTheEnd",
               .initial = {"a", "b"},
               .steps = {step(Kind::Idle), step(Kind::Added, "c"), step(Kind::Removed, "a"), step(Kind::Idle),
                         step(Kind::Ended), step(Kind::Added, "never")},
               .outcome = "None",
               .calls = {"added a", "added b", "added c", "removed a"},
               .nexts = 5},
        Script{.name = "ACallbackRaisingAtTheStartEndsItThere",
               .initial = {"a", "b", "c"},
               .steps = {step(Kind::Added, "never")},
               .on_added = "if match.address == 'b': raise KeyError('b')",
               .outcome = "KeyError: 'b'",
               .calls = {"added a"},
               .nexts = 0},
        Script{.name = "ACallbackRaisingOnAnEventEndsItThere",
               .initial = {"a"},
               .steps = {step(Kind::Removed, "a"), step(Kind::Added, "never")},
               .on_removed = "raise ValueError('gone')",
               .outcome = "ValueError: gone",
               .calls = {"added a"},
               .nexts = 1},
        Script{.name = "AStepsErrorIsRaisedAsARunError",
               .initial = {"a"},
               .steps = {step(Kind::Added, "b"), std::unexpected(kReceiveFailed), step(Kind::Added, "never")},
               .outcome = "RuntimeError: failed to receive hotplug events (error 0x00000005)",
               .calls = {"added a", "added b"},
               .nexts = 2},
        Script{.name = "ATokenSetByACallbackIsSeenBeforeTheNextWait",
               .initial = {"a", "b"},
               .steps = {step(Kind::Added, "c"), step(Kind::Added, "never")},
               .on_added = "if match.address != 'b': token.cancel()",
               .outcome = "None",
               .calls = {"added a", "added b"},
               .nexts = 0},
        Script{.name = "ATokenSetDuringAnEventEndsAfterIt",
               .steps = {step(Kind::Added, "c"), step(Kind::Added, "never")},
               .on_added = "token.cancel()",
               .outcome = "None",
               .calls = {"added c"},
               .nexts = 1}),
    [](const auto& info) { return info.param.name; });

TEST_P(EventWatchTest, CallsBackRaisesAndStopsWithoutTheGil) {
  const Script& script = GetParam();
  run_script(script);
  EXPECT_EQ(outcome(), script.outcome);
  EXPECT_EQ(calls(), script.calls);
  EXPECT_EQ(seen.nexts, script.nexts);
  // Holding the GIL during a wait would block every other Python thread, including one that wants
  // to cancel the token.
  EXPECT_FALSE(seen.stepped_with_gil);
  // A repeated stop is allowed; what matters is that no way out skips it.
  EXPECT_GE(seen.stops, 1);
  EXPECT_FALSE(seen.stopped_with_gil);
  // Set by the destructor, so a watch leaked after an exception or an error fails here.
  EXPECT_TRUE(seen.destroyed);
}

// A failed start and the Python exception it must become; the error is either a ZelkorError or a
// std::error_code.
struct StartCase {
  const char* name;
  run::WatchStartError error;
  const char* outcome;
};

void PrintTo(const StartCase& start, std::ostream* out) { *out << start.name; }

class EventWatchStartTest : public ::testing::TestWithParam<StartCase> {};

// On Linux EMFILE is 24, shown in hexadecimal as 0x00000018, and EAGAIN is 11, shown in decimal.
// The texts therefore hold for Linux only.
INSTANTIATE_TEST_SUITE_P(
    Starts, EventWatchStartTest,
    ::testing::Values(
        StartCase{"ARunError", ZelkorError{ZelkorError::Usb{"failed to register notification", EMFILE}},
                  "RuntimeError: failed to register notification (error 0x00000018)"},
        StartCase{"AThreadThatCannotStart", std::error_code(EAGAIN, std::system_category()),
                  "InternalPanic: failed to spawn thread: Resource temporarily unavailable (os error 11)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(EventWatchStartTest, AFailedStartIsRaisedAndNothingIsCalledBack) {
  // A device is scripted so that a callback made in spite of the failed start would appear in
  // calls().
  Script script{.start_error = GetParam().error, .initial = {"a"}};
  run_script(script);
  EXPECT_EQ(outcome(), GetParam().outcome);
  EXPECT_EQ(calls(), std::vector<std::string>{});
  EXPECT_EQ(seen.nexts, 0);
}

TEST(EventWatch, WithoutATokenNothingIsStarted) {
  const Script script{.initial = {"a"}};
  run_script(script, false);
  EXPECT_EQ(outcome(), "ValueError: Scripted.watch() requires a cancellation_token");
  EXPECT_EQ(calls(), std::vector<std::string>{});
  // A watch built and dropped during the call would have set this flag.
  EXPECT_FALSE(seen.destroyed);
}

}  // namespace
}  // namespace zelkor::testing
