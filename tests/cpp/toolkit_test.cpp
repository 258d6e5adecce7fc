// The asynchronous toolkit: semaphore, task set and blocking calls, on a private
// multi-threaded io_context.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/blocking_call.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/task_set.hpp"
#include "io_threads.hpp"

namespace zelkor::rt {
namespace {

using namespace std::chrono_literals;

class ToolkitTest : public ::testing::Test {
 public:

  template <class T>
  T run(asio::awaitable<T> op) {
    return asio::co_spawn(io_, std::move(op), asio::use_future).get();
  }

  asio::awaitable<void> sleep(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
  }

  testing::IoThreads threads_{4};
  asio::io_context& io_ = threads_.io();
};

// Runs each job on a detached thread of its own, like a pool with free threads.
struct ThreadPerJob {
  std::expected<void, std::error_code> submit(std::move_only_function<void()> job) {
    std::thread(std::move(job)).detach();
    return {};
  }
};

// Runs each job before submit returns: its result is there before anyone waits.
struct InlinePool {
  std::expected<void, std::error_code> submit(std::move_only_function<void()> job) {
    job();
    return {};
  }
};

TEST_F(ToolkitTest, SemaphoreBoundsConcurrencyAcrossTasks) {
  Semaphore permits(3);
  std::atomic<int> in_flight{0}, peak{0};
  auto worker = [&]() -> asio::awaitable<int> {
    auto permit = co_await permits.acquire();
    int now = ++in_flight;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    co_await sleep(2ms);
    --in_flight;
    co_return 1;
  };
  const int total = run([&]() -> asio::awaitable<int> {
    TaskSet<int> tasks(io_.get_executor());
    for (int i = 0; i < 40; ++i) tasks.spawn(worker());
    int sum = 0;
    for (;;) {
      std::optional<int> r = co_await tasks.join_next();
      if (!r) break;
      sum += *r;
    }
    co_return sum;
  }());
  EXPECT_EQ(total, 40);
  EXPECT_EQ(peak.load(), 3);
  EXPECT_EQ(permits.available(), 3u);
}

TEST_F(ToolkitTest, ReleasedPermitGoesToTheLongestWaiter) {
  Semaphore permits(1);
  std::vector<int> order;
  std::mutex order_mutex;
  run([&]() -> asio::awaitable<int> {
    auto held = std::make_unique<Semaphore::Permit>(co_await permits.acquire());
    TaskSet<int> tasks(io_.get_executor());
    for (int i = 0; i < 5; ++i) {
      // Coroutine lambdas take their state as parameters: captures die with the temporary.
      tasks.spawn([](Semaphore& permits, std::mutex& m, std::vector<int>& order, int i) -> asio::awaitable<int> {
        auto permit = co_await permits.acquire();
        std::lock_guard lock(m);
        order.push_back(i);
        co_return i;
      }(permits, order_mutex, order, i));
      co_await sleep(5ms);  // queue them in a known order
    }
    held.reset();
    for (;;) {
      std::optional<int> r = co_await tasks.join_next();
      if (!r) break;
    }
    co_return 0;
  }());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(ToolkitTest, AbortingWaitersAndHoldersGivesEveryPermitBack) {
  Semaphore permits(2);
  std::atomic<int> acquired{0};
  run([&]() -> asio::awaitable<int> {
    {
      TaskSet<int> tasks(io_.get_executor());
      for (int i = 0; i < 10; ++i) {
        tasks.spawn([](ToolkitTest* test, Semaphore& permits, std::atomic<int>& acquired) -> asio::awaitable<int> {
          auto permit = co_await permits.acquire();
          ++acquired;
          co_await test->sleep(10s);  // holders are aborted here
          co_return 0;
        }(this, permits, acquired));
      }
      co_await sleep(20ms);
    }  // dropping the set aborts two holders and eight waiters
    co_await sleep(50ms);
    co_return 0;
  }());
  // Aborted holders hand their permits to waiters that are being aborted too: a few of
  // those may take one on the way out. Every permit is back at the end.
  EXPECT_GE(acquired.load(), 2);
  EXPECT_EQ(permits.available(), 2u);
}

TEST_F(ToolkitTest, JoinsInCompletionOrderAndSkipsFailedTasks) {
  std::vector<int> order = run([&]() -> asio::awaitable<std::vector<int>> {
    TaskSet<int> tasks(io_.get_executor());
    for (int delay : {60, 10, 35}) {
      tasks.spawn([](ToolkitTest* test, int delay) -> asio::awaitable<int> {
        co_await test->sleep(std::chrono::milliseconds(delay));
        co_return delay;
      }(this, delay));
    }
    tasks.spawn([]() -> asio::awaitable<int> {
      throw std::runtime_error("task failure");
      co_return 0;
    }());
    std::vector<int> seen;
    for (;;) {
      std::optional<int> r = co_await tasks.join_next();
      if (!r) break;
      seen.push_back(*r);
    }
    EXPECT_TRUE(tasks.empty());
    std::optional<int> after = co_await tasks.join_next();
    EXPECT_FALSE(after.has_value());
    co_return seen;
  }());
  EXPECT_EQ(order, (std::vector<int>{10, 35, 60}));
}

TEST_F(ToolkitTest, DroppingTheSetStopsTasksPromptly) {
  std::atomic<int> finished{0}, started{0};
  const auto begin = std::chrono::steady_clock::now();
  run([&]() -> asio::awaitable<int> {
    {
      TaskSet<int> tasks(io_.get_executor());
      for (int i = 0; i < 100; ++i) {
        tasks.spawn([](ToolkitTest* test, std::atomic<int>& started, std::atomic<int>& finished) -> asio::awaitable<int> {
          ++started;
          co_await test->sleep(30s);
          ++finished;
          co_return 0;
        }(this, started, finished));
      }
      co_await sleep(10ms);
    }
    co_return 0;
  }());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started.load(), 100);
  EXPECT_EQ(finished.load(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
}

TEST_F(ToolkitTest, CancellingTheJoinerAbortsItsWait) {
  asio::cancellation_signal signal;
  std::promise<bool> aborted;
  asio::co_spawn(asio::make_strand(io_), [](ToolkitTest* test) -> asio::awaitable<void> {
    TaskSet<int> tasks(test->io_.get_executor());
    tasks.spawn([](ToolkitTest* test) -> asio::awaitable<int> {
      co_await test->sleep(30s);
      co_return 0;
    }(test));
    co_await tasks.join_next();
  }(this), asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) { aborted.set_value(e != nullptr); }));
  std::this_thread::sleep_for(20ms);
  // Emitted from the test thread: the joiner is parked and the slot handler takes locks only.
  signal.emit(asio::cancellation_type::terminal);
  auto future = aborted.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(future.get());
}

TEST_F(ToolkitTest, BlockingCallReturnsValuesAndRethrows) {
  ThreadPerJob pool;
  EXPECT_EQ(run(run_blocking(pool, [] { return 42; })), 42);
  EXPECT_THROW(run(run_blocking(pool, []() -> int { throw std::runtime_error("job failed"); })), std::runtime_error);
}

TEST_F(ToolkitTest, CancelledBlockingCallStopsWaitingAndDropsTheResult) {
  ThreadPerJob pool;
  std::promise<void> release_job;
  std::shared_future<void> job_may_finish = release_job.get_future().share();
  std::atomic<bool> job_done{false};
  auto result = std::make_shared<int>(7);
  std::weak_ptr<int> result_alive = result;
  std::promise<bool> aborted;
  asio::cancellation_signal signal;
  auto strand = asio::make_strand(io_);
  auto job = [job_may_finish, &job_done, result]() mutable {
    job_may_finish.wait();
    job_done = true;
    return std::move(result);
  };
  asio::co_spawn(strand, [](ThreadPerJob& pool, decltype(job) job) -> asio::awaitable<void> {
    co_await run_blocking(pool, std::move(job));
  }(pool, std::move(job)), asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) { aborted.set_value(e != nullptr); }));
  result.reset();
  std::this_thread::sleep_for(20ms);
  asio::dispatch(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  auto future = aborted.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(future.get());
  EXPECT_FALSE(job_done.load());
  release_job.set_value();
  for (int i = 0; i < 200 && !result_alive.expired(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(job_done.load());
  EXPECT_TRUE(result_alive.expired());
}

TEST_F(ToolkitTest, BlockingCallWithADeadline) {
  using Clock = std::chrono::steady_clock;
  ThreadPerJob pool;
  EXPECT_EQ(run(run_blocking_until(pool, [] { return 42; }, Clock::time_point::max())), 42);
  EXPECT_THROW(run(run_blocking_until(pool, []() -> int { throw std::runtime_error("job failed"); },
                                      Clock::now() + 5s)),
               std::runtime_error);

  // A result that is there when the waiter looks counts, even with the deadline long past.
  InlinePool inline_pool;
  EXPECT_EQ(run(run_blocking_until(inline_pool, [] { return 7; }, Clock::now() - 1s)), 7);

  // The deadline ends the wait; the job runs on and its result is dropped with the slot.
  std::promise<void> release_job;
  std::shared_future<void> job_may_finish = release_job.get_future().share();
  auto result = std::make_shared<int>(9);
  std::weak_ptr<int> result_alive = result;
  auto job = [job_may_finish, result]() mutable {
    job_may_finish.wait();
    return std::move(result);
  };
  result.reset();
  const auto started = Clock::now();
  const auto waited_out = run(run_blocking_until(pool, std::move(job), started + 50ms));
  ASSERT_FALSE(waited_out);
  EXPECT_EQ(waited_out.error(), std::errc::timed_out);
  const auto waited = Clock::now() - started;
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 1s);
  EXPECT_FALSE(result_alive.expired());
  release_job.set_value();
  for (int i = 0; i < 200 && !result_alive.expired(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(result_alive.expired());
}

}  // namespace
}  // namespace zelkor::rt
