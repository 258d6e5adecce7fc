#pragma once
// Where a run's probe tasks run: the runtime's multi-threaded executor (each task gets a
// strand of its own there) and its blocking pool.

#include <asio.hpp>

#include "runtime/blocking_pool.hpp"

namespace zelkor::tcp {

struct ProbeContext {
  asio::any_io_executor executor;
  rt::BlockingPool* blocking_pool = nullptr;
};

}  // namespace zelkor::tcp
