// A blocking call that waits for its job at most until a deadline, on a private io_context run
// by a few threads while the jobs run on threads of their own.

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "runtime/blocking_call.hpp"
#include "support/io_threads.hpp"

namespace zelkor::rt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

class BlockingDeadlineTest : public ::testing::Test {
 public:
  template <class T>
  T run(asio::awaitable<T> op) {
    return asio::co_spawn(threads_.io(), std::move(op), asio::use_future).get();
  }

  testing::IoThreads threads_{2};
};

TEST_F(BlockingDeadlineTest, ValuesErrorsAndTheDeadline) {
  ThreadPerJob pool;
  // clang-format off
  EXPECT_EQ(run(run_blocking_until(pool, [] { return 42; }, Clock::time_point::max())), 42);
  EXPECT_THROW(run(run_blocking_until(pool, []() -> int { throw std::runtime_error("job failed"); },
                                      Clock::now() + 5s)),
               std::runtime_error);
  // clang-format on

  // A result that is there when the waiter looks counts, even with the deadline long past.
  InlinePool inline_pool;
  // clang-format off
  EXPECT_EQ(run(run_blocking_until(inline_pool, [] { return 7; }, Clock::now() - 1s)), 7);
  // clang-format on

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
  EXPECT_LT(waited, 3s);  // a loaded machine's slack
  EXPECT_FALSE(result_alive.expired());
  release_job.set_value();
  for (int i = 0; i < 400 && !result_alive.expired(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(result_alive.expired());
}

}  // namespace
}  // namespace zelkor::rt
