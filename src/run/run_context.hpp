#pragma once
// Where a run's tasks go: the runtime's worker contexts (each task gets a strand of its own on
// one of them) and its blocking pool. The run itself is driven by whoever awaits it.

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
