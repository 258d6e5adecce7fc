// A private runtime: coroutines with timers on several workers, block_on's results and
// failures, its threads' names and stacks, and what building it refuses.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/os_error_text.hpp"
#include "error/panic.hpp"
#include "runtime/runtime.hpp"
#include "support/runtime_test_support.hpp"

namespace zelkor::rt {
namespace {

using namespace std::chrono_literals;
using testing::current_stack_size;
using testing::current_thread_name;
using testing::eventually;
using testing::tasks_named;

constexpr char kName[] = "zelkor-scheduler-test";  // the kernel keeps "zelkor-schedule"

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Not asio::use_future: its completion goes through Asio's system executor, whose hidden
// threads would start from a worker and inherit the worker's name.
template <class T>
std::future<T> spawn(asio::any_io_executor io, asio::awaitable<T> op) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  asio::co_spawn(io, std::move(op), [promise](std::exception_ptr error, T value) {
    if (error) {
      promise->set_exception(error);
    } else {
      promise->set_value(std::move(value));
    }
  });
  return future;
}

class RuntimeScheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = Runtime::build({.worker_threads = 3, .thread_name = kName});
    ASSERT_TRUE(built.has_value()) << built.error();
    runtime_ = std::move(*built);
  }

  std::unique_ptr<Runtime> runtime_;
};

TEST_F(RuntimeScheduler, CoroutinesWithTimersRunOnAllWorkers) {
  EXPECT_EQ(runtime_->worker_count(), 3u);
  // Each task waits on a timer, then holds its thread until all three are past their timers at
  // once: that happens only when three workers resume them side by side. Timers alone would
  // finish together on a single thread too.
  std::mutex mutex;
  std::condition_variable all;
  int arrived = 0;
  std::set<std::thread::id> workers;
  auto timed_blocker = [](std::mutex& mutex, std::condition_variable& all, int& arrived,
                          std::set<std::thread::id>& workers) -> asio::awaitable<bool> {
    co_await sleep_for(50ms);
    std::unique_lock lock(mutex);
    workers.insert(std::this_thread::get_id());
    if (++arrived == 3) all.notify_all();
    co_return all.wait_for(lock, 10s, [&] { return arrived >= 3; });
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<bool>> met;
  // New tasks are spread over the workers' contexts in turn.
  for (int i = 0; i < 3; ++i) {
    met.push_back(spawn(runtime_->task_executors().next(), timed_blocker(mutex, all, arrived, workers)));
  }
  for (auto& m : met) EXPECT_TRUE(m.get());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(workers.size(), 3u);
  EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u);
}

struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};

TEST_F(RuntimeScheduler, BlockOnReturnsTheOperationsValue) {
  // clang-format off
  EXPECT_EQ(runtime_->block_on([]() -> asio::awaitable<int> {
    co_await sleep_for(10ms);
    co_return 42;
  }()), 42);
  // clang-format on
  EXPECT_EQ(runtime_->block_on([]() -> asio::awaitable<std::string> { co_return std::string(100, 'x'); }()),
            std::string(100, 'x'));
  auto owned = runtime_->block_on([]() -> asio::awaitable<std::unique_ptr<int>> {
    co_await sleep_for(1ms);
    co_return std::make_unique<int>(7);
  }());
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(*owned, 7);
  EXPECT_EQ(runtime_->block_on([]() -> asio::awaitable<NoDefault> { co_return NoDefault(5); }()).value, 5);

  bool ran_on_runtime = false;
  runtime_->block_on([](Runtime& rt, bool& ran) -> asio::awaitable<void> {
    co_await sleep_for(5ms);
    ran = rt.on_runtime_thread();
  }(*runtime_, ran_on_runtime));
  EXPECT_TRUE(ran_on_runtime);
}

TEST_F(RuntimeScheduler, BlockOnRethrowsWhatTheOperationEndedWith) {
  auto failing = []() -> asio::awaitable<int> {
    co_await sleep_for(5ms);
    throw std::runtime_error("operation failed");
  };
  try {
    runtime_->block_on(failing());
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "operation failed");
  }
  EXPECT_THROW(runtime_->block_on([]() -> asio::awaitable<void> { throw Panic("broken"); }()), Panic);
  // The runtime is still whole afterwards.
  EXPECT_EQ(runtime_->block_on([]() -> asio::awaitable<int> { co_return 1; }()), 1);
}

TEST_F(RuntimeScheduler, BlockOnFromTheRuntimesOwnThreadsPanics) {
  Runtime& rt = *runtime_;
  const bool worker_panicked = rt.block_on([](Runtime& rt) -> asio::awaitable<bool> {
    try {
      rt.block_on([]() -> asio::awaitable<int> { co_return 0; }());
    } catch (const Panic&) {
      co_return true;
    }
    co_return false;
  }(rt));
  EXPECT_TRUE(worker_panicked);

  std::promise<bool> pool_panicked;
  rt.blocking().submit([&] {
    try {
      rt.block_on([]() -> asio::awaitable<int> { co_return 0; }());
      pool_panicked.set_value(false);
    } catch (const Panic&) {
      pool_panicked.set_value(true);
    }
  });
  EXPECT_TRUE(pool_panicked.get_future().get());
  EXPECT_FALSE(rt.on_runtime_thread());
}

TEST_F(RuntimeScheduler, ManyCallersBlockAtOnce) {
  std::vector<std::future<int>> results;
  for (int i = 0; i < 12; ++i) {
    results.push_back(std::async(std::launch::async, [this, i] {
      return runtime_->block_on([](int i) -> asio::awaitable<int> {
        co_await sleep_for(std::chrono::milliseconds(5 * (i % 4)));
        co_return (i * i);
      }(i));
    }));
  }
  for (int i = 0; i < 12; ++i) EXPECT_EQ(results[i].get(), i * i);
}

TEST_F(RuntimeScheduler, AThrowingHandlerCostsNoWorker) {
  auto executors = runtime_->task_executors();
  for (int i = 0; i < 6; ++i) asio::post(executors.next(), [] { throw std::runtime_error("handler failed"); });
  std::mutex mutex;
  std::condition_variable all;
  int arrived = 0;
  auto blocker = [&]() -> asio::awaitable<bool> {
    std::unique_lock lock(mutex);
    if (++arrived == 3) all.notify_all();
    co_return all.wait_for(lock, 3s, [&] { return arrived >= 3; });
  };
  std::vector<std::future<bool>> met;
  for (int i = 0; i < 3; ++i) met.push_back(spawn(executors.next(), blocker()));
  for (auto& m : met) EXPECT_TRUE(m.get());
}

// glibc may reuse a cached stack of up to four times the size asked for, so the default 2 MiB
// shows as 2..8 MiB; a size no cached stack can serve shows exactly.
TEST_F(RuntimeScheduler, WorkerAndPoolThreadsCarryTheNameAndTheStackSize) {
  // block_on drives its operation on the calling thread: a worker is reached by spawning.
  // clang-format off
  auto on_worker = [](Runtime& rt) {
    return spawn(rt.task_executors().next(), []() -> asio::awaitable<std::pair<std::string, std::size_t>> {
      co_return std::pair(current_thread_name(), current_stack_size());
    }()).get();
  };
  // clang-format on
  auto on_pool = [](Runtime& rt) {
    std::promise<std::pair<std::string, std::size_t>> seen;
    rt.blocking().submit([&] { seen.set_value({current_thread_name(), current_stack_size()}); });
    return seen.get_future().get();
  };

  EXPECT_TRUE(eventually([] { return tasks_named("zelkor-schedule") == 3; }));
  for (const auto& [name, stack] : {on_worker(*runtime_), on_pool(*runtime_)}) {
    EXPECT_EQ(name, "zelkor-schedule");
    EXPECT_GE(stack, 2097152u);
    EXPECT_LE(stack, 4 * 2097152u);
  }
  EXPECT_EQ(tasks_named("zelkor-schedule"), 4u);

  constexpr std::size_t kLargeStack = std::size_t{32} << 20;
  auto built = Runtime::build({.worker_threads = 1, .thread_name = "", .stack_size = kLargeStack});
  ASSERT_TRUE(built.has_value()) << built.error();
  for (const auto& [name, stack] : {on_worker(**built), on_pool(**built)}) {
    EXPECT_EQ(name, "");
    EXPECT_EQ(stack, kLargeStack);
  }
}

// Threads are counted by a name of the test's own: other tests' threads come and go meanwhile.
TEST(RuntimeBuild, DestroyingAPrivateRuntimeJoinsAllItsThreads) {
  {
    auto built = Runtime::build({.worker_threads = 2, .thread_name = "zelkor-destroy"});
    ASSERT_TRUE(built.has_value());
    Runtime& rt = **built;
    std::promise<void> ran;
    rt.blocking().submit([&] { ran.set_value(); });
    ran.get_future().wait();
    // A timer still pending when the runtime goes is dropped with it.
    asio::co_spawn(rt.io(), sleep_for(1h), asio::detached);
    EXPECT_TRUE(eventually([] { return tasks_named("zelkor-destroy") == 3; }));
  }
  // pthread_join returns once the thread is done with its memory; the kernel drops it from
  // /proc a moment later.
  EXPECT_TRUE(eventually([] { return tasks_named("zelkor-destroy") == 0; }));
}

TEST(RuntimeBuild, ZeroWorkersIsAnInternalFailure) {
  try {
    auto built = Runtime::build({.worker_threads = 0});
    ADD_FAILURE() << "built a runtime without workers";
  } catch (const Panic& panic) {
    EXPECT_NE(std::string(panic.what()).find("worker count of 0"), std::string::npos) << panic.what();
  }
}

TEST(RuntimeBuild, AnImpossibleWorkerCountFailsAtOnceWithTheOsText) {
  const auto start = std::chrono::steady_clock::now();
  auto built = Runtime::build({.worker_threads = 1'000'000'000'000, .thread_name = "zelkor-absurd"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(tasks_named("zelkor-absurd"), 0u);
}

TEST(RuntimeBuild, AWorkerThatCannotStartFailsTheBuildAndLeavesNoThread) {
  auto built =
      Runtime::build({.worker_threads = 2, .thread_name = "zelkor-nostack", .stack_size = std::size_t{1} << 46});
  ASSERT_FALSE(built.has_value());
  EXPECT_TRUE(built.error() == "Resource temporarily unavailable (os error 11)" ||
              built.error() == "Cannot allocate memory (os error 12)")
      << built.error();
  EXPECT_EQ(tasks_named("zelkor-nostack"), 0u);
}

TEST(RuntimeBuild, OsErrorText) {
  EXPECT_EQ(os_error_text(EAGAIN), "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(os_error_text(ENOMEM), "Cannot allocate memory (os error 12)");
}

}  // namespace
}  // namespace zelkor::rt
