#include "py/asyncio_bridge.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "py/entry.hpp"
#include "py/errors.hpp"
#include "py/native_object.hpp"
#include "py/object_cell.hpp"
#include "py/ref.hpp"
#include "runtime/bridge_runtime.hpp"

namespace zelkor::py {
namespace {

// The link from a future's done-callback to its run. The signal is emitted on the run's
// strand, and never once the run has finished (its slot's handler may be gone by then).
struct CancelState {
  std::optional<asio::strand<asio::any_io_executor>> strand;
  asio::cancellation_signal signal;
  bool finished = false;  // touched on the strand only
};

void fire(const std::shared_ptr<CancelState>& state) {
  if (!state->strand) return;
  asio::dispatch(*state->strand, [state] {
    if (!state->finished) state->signal.emit(asio::cancellation_type::terminal);
  });
}

// Reads `future.cancelled()`; a failure of that call is printed and counts as "not cancelled".
bool future_cancelled_or_print(PyObject* future) {
  Ref cancelled = Ref::steal(PyObject_CallMethod(future, "cancelled", nullptr));
  if (!cancelled) {
    PyErr_PrintEx(1);
    return false;
  }
  const int truth = PyObject_IsTrue(cancelled.get());
  if (truth < 0) PyErr_PrintEx(1);
  return truth == 1;
}

struct DoneCallback {
  std::shared_ptr<CancelState> state;  // taken out when it fires
};

PyObject* done_callback_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* future = nullptr;
    if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0) raise(PyExc_TypeError, "on_future_done takes no keyword arguments");
    if (!PyArg_UnpackTuple(args, "on_future_done", 1, 1, &future)) throw ErrorAlreadySet{};
    std::shared_ptr<CancelState>& state = native_value<DoneCallback>(self).state;
    if (state && future_cancelled_or_print(future)) fire(std::exchange(state, nullptr));
    Py_RETURN_NONE;
  });
}

PyType_Slot done_callback_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(done_callback_call)},
    {Py_tp_dealloc, reinterpret_cast<void*>(native_object_dealloc<DoneCallback>)},
    {0, nullptr},
};
PyType_Spec done_callback_spec = {
    "zelkor.FutureDoneCallback", sizeof(NativeObject<DoneCallback>), 0, Py_TPFLAGS_DEFAULT, done_callback_slots};
ObjectCell done_callback_type;

// complete_unless_cancelled(future, complete, value), run by the loop on its own thread.
PyObject* complete_call(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject *future = nullptr, *complete = nullptr, *value = nullptr;
    if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0) raise(PyExc_TypeError, "complete_unless_cancelled takes no keyword arguments");
    if (!PyArg_UnpackTuple(args, "complete_unless_cancelled", 3, 3, &future, &complete, &value)) throw ErrorAlreadySet{};
    Ref cancelled = Ref::steal(PyObject_CallMethod(future, "cancelled", nullptr));
    if (!cancelled) throw ErrorAlreadySet{};
    const int truth = PyObject_IsTrue(cancelled.get());
    if (truth < 0) throw ErrorAlreadySet{};
    if (truth == 0) {
      Ref done = Ref::steal(PyObject_CallOneArg(complete, value));
      if (!done) throw ErrorAlreadySet{};
    }
    Py_RETURN_NONE;
  });
}

PyType_Slot complete_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(complete_call)},
    {Py_tp_dealloc, reinterpret_cast<void*>(free_instance)},
    {0, nullptr},
};
PyType_Spec complete_spec = {
    "zelkor.CompleteUnlessCancelled", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT, complete_slots};
ObjectCell complete_type;

// References for the completion. Dropping them needs the GIL, which a thread cannot take while
// the interpreter finalises: whatever is still held when this is destroyed is leaked.
struct Delivery {
  PyObject* loop;
  PyObject* context;  // carried only: the completion is scheduled with context=None
  PyObject* future;
  BridgeOutcome outcome;
  std::optional<std::string> panic;  // set when the run ended by throwing

  void release_with_gil() noexcept {
    Py_CLEAR(future);
    Py_CLEAR(context);
    Py_CLEAR(loop);
  }
};

constexpr const char* kPanicPrefix = "asyncio bridge: the discovery run panicked: ";

// The future's value and the name of its completing method.
std::pair<Ref, const char*> completion_value(Delivery& delivery) {
  if (delivery.panic) {
    Ref value = Ref::steal(PyObject_CallFunction(bridge_panic_type(), "s", (kPanicPrefix + *delivery.panic).c_str()));
    if (!value) throw ErrorAlreadySet{};
    return {std::move(value), "set_exception"};
  }
  if (!delivery.outcome) {
    set_pending_error(delivery.outcome.error());
    return {Ref::steal(compat::take_raised_exception()), "set_exception"};
  }
  try {
    return {Ref::steal((*delivery.outcome)()), "set_result"};
  } catch (const ErrorAlreadySet&) {
  } catch (const std::exception& e) {
    set_panic(e.what());
  }
  return {Ref::steal(compat::take_raised_exception()), "set_exception"};
}

void deliver_with_gil(Delivery& delivery) {
  if (future_cancelled_or_print(delivery.future)) return;
  try {
    auto [value, setter_name] = completion_value(delivery);
    if (!value) throw ErrorAlreadySet{};
    Ref setter = Ref::steal(PyObject_GetAttrString(delivery.future, setter_name));
    if (!setter) throw ErrorAlreadySet{};
    Ref complete = Ref::steal(alloc_instance(complete_type.get([] { return new_heap_type(complete_spec); })));
    Ref schedule = Ref::steal(PyObject_GetAttrString(delivery.loop, "call_soon_threadsafe"));
    if (!schedule) throw ErrorAlreadySet{};
    Ref args = Ref::steal(PyTuple_Pack(4, complete.get(), delivery.future, setter.get(), value.get()));
    Ref kwargs = Ref::steal(PyDict_New());
    if (!args || !kwargs || PyDict_SetItemString(kwargs.get(), "context", Py_None) < 0) throw ErrorAlreadySet{};
    Ref handle = Ref::steal(PyObject_Call(schedule.get(), args.get(), kwargs.get()));
    if (!handle) throw ErrorAlreadySet{};
  } catch (const ErrorAlreadySet&) {
    // A closed loop, for one: the future stays pending.
    PyErr_PrintEx(1);
  }
}

// On a blocking-pool thread. Taking the GIL while the interpreter finalises would end this
// thread, so the delivery is dropped then. Finalisation may still begin after the check, and
// the delivery's Python calls may give the GIL up and take it back: the interpreter then ends
// this thread with a forced unwind, which leaves the delivery's references leaked and the GIL
// unreleased on its way through.
void deliver(Delivery& delivery) {
  if (compat::is_finalizing()) return;
  GilAcquire attached;
  deliver_with_gil(delivery);
  delivery.outcome = BridgeOutcome{};
  delivery.release_with_gil();
}

std::string failure_text(const std::exception_ptr& error, PanicText panic_text) {
  if (panic_text == PanicText::FailureMessage) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      if (*e.what() != '\0') return e.what();
    } catch (...) {
    }
  }
  return "unknown error";
}

// The run's completion, on its strand: hands the outcome to the blocking pool for delivery.
// When no pool thread can be started the future stays pending and its references leak.
struct RunFinished {
  std::shared_ptr<CancelState> state;
  rt::BlockingPool* pool;
  Delivery delivery;
  PanicText panic_text;

  void operator()(std::exception_ptr error, BridgeOutcome outcome) {
    state->finished = true;
    if (error) {
      delivery.panic = failure_text(error, panic_text);
    } else {
      delivery.outcome = std::move(outcome);
    }
    // Refused, the job is dropped with its delivery, whose references leak.
    (void)pool->submit([delivery = std::move(delivery)]() mutable { deliver(delivery); });
  }
};

Ref call_method(PyObject* object, const char* name) {
  Ref result = Ref::steal(PyObject_CallMethod(object, name, nullptr));
  if (!result) throw ErrorAlreadySet{};
  return result;
}

}  // namespace

PyObject* bridge_panic_type() {
  static std::once_flag once;
  static PyObject* type = nullptr;
  std::call_once(once, [] {
    type = PyErr_NewExceptionWithDoc("zelkor.AsyncRunPanic",
                                     "Set on a discover_async() future whose run failed internally.",
                                     PyExc_Exception, nullptr);
  });
  if (type == nullptr) throw ErrorAlreadySet{};
  return type;
}

PyObject* into_asyncio_future(BridgeRun make_run, PanicText panic_text) {
  Ref asyncio = Ref::steal(PyImport_ImportModule("asyncio"));
  if (!asyncio) throw ErrorAlreadySet{};
  Ref loop = call_method(asyncio.get(), "get_running_loop");
  Ref context = Ref::steal(PyContext_CopyCurrent());
  if (!context) throw ErrorAlreadySet{};
  auto state = std::make_shared<CancelState>();
  Ref future = call_method(loop.get(), "create_future");
  Ref on_done = Ref::steal(new_native_object(done_callback_type.get([] { return new_heap_type(done_callback_spec); }),
                                             DoneCallback{state}));
  Ref added = Ref::steal(PyObject_CallMethod(future.get(), "add_done_callback", "O", on_done.get()));
  if (!added) throw ErrorAlreadySet{};

  rt::Runtime& runtime = rt::get_bridge_runtime();
  asio::awaitable<BridgeOutcome> run = make_run(runtime);
  auto strand = asio::make_strand(runtime.task_executors().next());
  state->strand = strand;
  RunFinished finished{state, &runtime.blocking(),
                       Delivery{loop.release(), context.release(), Ref::borrow(future.get()).release(), {}, {}},
                       panic_text};
  asio::co_spawn(strand, std::move(run),
                 asio::bind_cancellation_slot(state->signal.slot(), asio::bind_executor(strand, std::move(finished))));
  return future.release();
}

}  // namespace zelkor::py
