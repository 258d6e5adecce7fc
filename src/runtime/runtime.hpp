#pragma once
// A multi-threaded scheduler: worker threads of our own (named, with a fixed stack size), each
// running an io_context of its own, plus a pool for blocking jobs. Contexts of their own keep
// the workers from contending for one queue and one reactor: new tasks are spread over them in
// turn, and a task stays on its context. The contexts never run out of work, so idle workers
// wait instead of returning.

#include <asio.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "error/panic.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/executor_source.hpp"
#include "runtime/thread.hpp"
#include "runtime/thread_name.hpp"

namespace zelkor::rt {

struct RuntimeConfig {
  std::uint64_t worker_threads;  // at least 1
  std::string thread_name{kDefaultThreadName};
  std::size_t stack_size = kRuntimeStackSize;
};

class Runtime {
 public:
  // Starts every worker before it returns. A count of 0 throws Panic; an OS refusal to start
  // a thread or to open a context's descriptors is the error, as os_error_text, with no thread
  // left behind.
  static std::expected<std::unique_ptr<Runtime>, std::string> build(RuntimeConfig config);

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the contexts, joins the workers, then the pool threads. Never call it on one of
  // this runtime's threads.
  ~Runtime();

  // The first worker's context.
  asio::io_context& io() noexcept { return *contexts_.front(); }
  asio::any_io_executor executor() noexcept { return io().get_executor(); }
  // Spreads new tasks over every worker's context.
  ExecutorSource task_executors() noexcept { return ExecutorSource(ring_); }
  BlockingPool& blocking() noexcept { return pool_; }
  std::uint64_t worker_count() const noexcept { return workers_.size(); }

  // True on this runtime's workers and pool threads.
  bool on_runtime_thread() const noexcept;

  // Runs `op` on the runtime and waits for it on the calling thread; returns its value or
  // rethrows what it ended with. Throws Panic on a thread of this runtime, which would wait
  // for itself.
  template <class T>
  T block_on(asio::awaitable<T> op);

 private:
  explicit Runtime(const RuntimeConfig& config);
  void run_worker(asio::io_context& context);

  // Marks the calling thread as driving an operation of this runtime while it exists, so that
  // a nested block_on is refused instead of waiting for itself.
  class DrivingThread {
   public:
    explicit DrivingThread(const Runtime* runtime) noexcept;
    ~DrivingThread();
    DrivingThread(const DrivingThread&) = delete;
    DrivingThread& operator=(const DrivingThread&) = delete;

   private:
    const Runtime* previous_;
  };

  // At most this many contexts; a larger worker count shares them.
  static constexpr std::size_t kMaxContexts = 64;

  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::shared_ptr<ExecutorRing> ring_;
  BlockingPool pool_;
  std::vector<Thread> workers_;
};

template <class T>
T Runtime::block_on(asio::awaitable<T> op) {
  if (on_runtime_thread()) throw Panic("block_on called on a thread of the same runtime, which would deadlock");
  // The calling thread drives the operation itself, on a context of its own: a step of the
  // operation that blocks (a full streaming channel) holds up this thread only, never a worker.
  // The tasks it spawns run on the workers, and their completions come back here.
  asio::io_context driver(1);
  std::promise<T> promise;
  std::future<T> future = promise.get_future();
  // Parameters, not captures: they live in the coroutine frame.
  auto deliver = [](asio::awaitable<T> op, std::promise<T> promise) -> asio::awaitable<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(op);
        promise.set_value();
      } else {
        promise.set_value(co_await std::move(op));
      }
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  };
  asio::co_spawn(driver, deliver(std::move(op), std::move(promise)), asio::detached);
  const DrivingThread driving(this);
  driver.run();  // returns once the operation and everything it waits for have completed
  return future.get();
}

}  // namespace zelkor::rt
