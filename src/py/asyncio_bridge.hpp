#pragma once
// asyncio futures backed by runs on the bridge's own runtime. The future is created on the
// caller's running loop and only ever completed on the loop's thread (call_soon_threadsafe);
// the Python value is made on a blocking-pool thread of the bridge's runtime, with the GIL.
// Cancelling the future stops the run at its next suspension point.

#include <asio.hpp>

#include <expected>
#include <functional>

#include "error/python_exception.hpp"
#include "py/compat.hpp"
#include "runtime/runtime.hpp"

namespace zelkor::py {

// Called with the GIL held to make the future's result: a new reference, or throws
// ErrorAlreadySet with the error set (which then becomes the future's exception).
using ResultConverter = std::move_only_function<PyObject*()>;
using BridgeOutcome = std::expected<ResultConverter, PendingPyError>;
// Makes the run once the bridge's runtime exists; the run's own tasks belong on that runtime.
using BridgeRun = std::move_only_function<asio::awaitable<BridgeOutcome>(rt::Runtime&)>;

// What the exception of a run that ended by throwing says after its fixed prefix.
enum class PanicText {
  FailureMessage,
  UnknownError,
};

// The future, on the loop running in this thread. Throws ErrorAlreadySet (no running loop,
// or a failed asyncio call) having started nothing, or Panic when the runtime cannot be built.
PyObject* into_asyncio_future(BridgeRun make_run, PanicText panic_text = PanicText::FailureMessage);

// The exception class set on a future whose run ended by throwing (borrowed).
PyObject* bridge_panic_type();

}  // namespace zelkor::py
