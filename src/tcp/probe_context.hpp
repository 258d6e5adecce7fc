#pragma once
// Where a run's probe tasks run: the runtime's worker contexts (each task gets a strand of its
// own on one of them) and its blocking pool.

#include <asio.hpp>

#include "runtime/blocking_pool.hpp"
#include "runtime/executor_source.hpp"

namespace zelkor::tcp {

struct ProbeContext {
  rt::ExecutorSource executor;
  rt::BlockingPool* blocking_pool = nullptr;
};

}  // namespace zelkor::tcp
