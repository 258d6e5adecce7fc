#pragma once
// Where a run's tasks go: the runtime's worker contexts (a task set's tasks each get a strand of
// their own on one of them; a sweep's probes run on the contexts themselves) and its blocking
// pool. The run itself is driven by whoever awaits it.

#include "runtime/blocking_pool.hpp"
#include "runtime/executor_source.hpp"
#include "runtime/runtime.hpp"

namespace zelkor::run {

struct RunContext {
  rt::ExecutorSource executor;
  rt::BlockingPool* blocking_pool = nullptr;

  static RunContext on(rt::Runtime& runtime) { return {runtime.task_executors(), &runtime.blocking()}; }
};

}  // namespace zelkor::run
