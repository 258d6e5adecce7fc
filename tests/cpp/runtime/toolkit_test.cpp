// The asynchronous toolkit: semaphore, task set, blocking calls and deadlines. Each test drives an
// io_context of its own on the test thread and checks state between the steps it lets run, so
// no outcome depends on a clock or on how busy the machine is. One test runs the semaphore on
// four threads, where only what holds under any interleaving is checked.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/blocking_call.hpp"
#include "runtime/deadline_queue.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/task_set.hpp"
#include "support/io_threads.hpp"

namespace zelkor::rt {
namespace {

// Where a task waits until the test opens it. A wait cut short by the task's own
// cancellation throws; an opened gate lets it go on.
class Gate {
 public:
  explicit Gate(asio::io_context& io) : timer_(io, asio::steady_timer::time_point::max()) {}

  asio::awaitable<void> wait() {
    if (open_) co_return;
    std::error_code error;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, error));
    if (!open_) throw std::system_error(error);
  }
  void open() {
    open_ = true;
    timer_.cancel();
  }

 private:
  asio::steady_timer timer_;
  bool open_ = false;
};

// Counts coroutine frames that are gone, however they ended.
struct EndCount {
  int& ended;
  ~EndCount() { ++ended; }
};

template <class T>
struct Outcome {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;

  T get() {
    EXPECT_TRUE(done);
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

// Jobs wait until the test runs them, on the test thread.
struct ManualPool {
  std::expected<void, std::error_code> submit(std::move_only_function<void()> job) {
    jobs.push_back(std::move(job));
    return {};
  }
  void run_next() {
    std::move_only_function<void()> job = std::move(jobs.front());
    jobs.pop_front();
    job();
  }
  std::deque<std::move_only_function<void()>> jobs;
};

class ToolkitTest : public ::testing::Test {
 protected:
  // Starts `op` on the test's context; it makes progress only inside settle().
  template <class T>
  std::shared_ptr<Outcome<T>> start(asio::awaitable<T> op, asio::cancellation_slot slot = {}) {
    auto outcome = std::make_shared<Outcome<T>>();
    asio::co_spawn(io_, std::move(op), asio::bind_cancellation_slot(slot, [outcome](std::exception_ptr error, T value) {
                     outcome->done = true;
                     outcome->error = error;
                     if (!error) outcome->value.emplace(std::move(value));
                   }));
    return outcome;
  }

  // Runs every handler that is ready, and those they make ready, and returns once the rest
  // wait on a gate, a timer or a job the test has not run yet.
  void settle() {
    io_.restart();
    io_.poll();
  }

  asio::io_context io_{1};
};

asio::awaitable<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

// Holds a permit across a few turns of its context, counting how many do so at once.
asio::awaitable<int> hold_for_a_while(Semaphore& permits, std::atomic<int>& in_flight, std::atomic<int>& peak) {
  auto permit = co_await permits.acquire();
  const int now = ++in_flight;
  int seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  for (int i = 0; i < 3; ++i) co_await yield();
  --in_flight;
  co_return 1;
}

asio::awaitable<int> spawn_and_sum(asio::any_io_executor executor, int count, Semaphore& permits,
                                   std::atomic<int>& in_flight, std::atomic<int>& peak) {
  TaskSet<int> tasks(executor);
  for (int i = 0; i < count; ++i) tasks.spawn(hold_for_a_while(permits, in_flight, peak));
  int sum = 0;
  while (std::optional<int> r = co_await tasks.join_next()) sum += *r;
  co_return sum;
}

TEST_F(ToolkitTest, SemaphoreBoundsConcurrencyAcrossTasks) {
  Semaphore permits(3);
  std::atomic<int> in_flight{0}, peak{0};
  auto total = start(spawn_and_sum(io_.get_executor(), 40, permits, in_flight, peak));
  settle();
  EXPECT_EQ(total->get(), 40);
  EXPECT_EQ(peak.load(), 3);
  EXPECT_EQ(permits.available(), 3u);
}

TEST(ToolkitOnThreads, SemaphoreBoundsConcurrencyAcrossThreads) {
  testing::IoThreads threads(4);
  Semaphore permits(3);
  std::atomic<int> in_flight{0}, peak{0};
  auto spawned = spawn_and_sum(threads.io().get_executor(), 200, permits, in_flight, peak);
  EXPECT_EQ(asio::co_spawn(threads.io(), std::move(spawned), asio::use_future).get(), 200);
  EXPECT_LE(peak.load(), 3);
  EXPECT_GE(peak.load(), 1);
  EXPECT_EQ(permits.available(), 3u);
}

asio::awaitable<int> take_permit(Semaphore& permits, std::vector<int>& order, int id) {
  auto permit = co_await permits.acquire();
  order.push_back(id);
  co_return id;
}

// Holds a permit until `gate` opens, gives it back and at once asks for one again as `id`.
asio::awaitable<int> hold_then_ask_again(Semaphore& permits, Gate& gate, std::vector<int>& order, int id) {
  std::optional<Semaphore::Permit> held;
  held.emplace(co_await permits.acquire());
  co_await gate.wait();
  held.reset();
  co_return co_await take_permit(permits, order, id);
}

TEST_F(ToolkitTest, ReleasedPermitGoesToTheLongestWaiter) {
  Semaphore permits(1);
  Gate release(io_);
  std::vector<int> order;
  std::vector<std::shared_ptr<Outcome<int>>> tasks;
  tasks.push_back(start(hold_then_ask_again(permits, release, order, 5)));
  settle();
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(start(take_permit(permits, order, i)));
    settle();  // waiter i is queued behind the ones before it
  }
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(permits.available(), 0u);

  release.open();
  settle();
  // The holder asked again the moment it let go, before the longest waiter ran: it still
  // queues behind all five.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(permits.available(), 1u);
  for (const auto& task : tasks) EXPECT_TRUE(task->done);
}

asio::awaitable<int> hold_until_aborted(Semaphore& permits, Gate& never, int& acquired, int& ended) {
  const EndCount end{ended};
  auto permit = co_await permits.acquire();
  ++acquired;
  co_await never.wait();  // holders are aborted here
  co_return 0;
}

TEST_F(ToolkitTest, AbortingWaitersAndHoldersGivesEveryPermitBack) {
  Semaphore permits(2);
  Gate never(io_);
  int acquired = 0, ended = 0;
  {
    TaskSet<int> tasks(io_.get_executor());
    for (int i = 0; i < 10; ++i) tasks.spawn(hold_until_aborted(permits, never, acquired, ended));
    settle();
    EXPECT_EQ(acquired, 2);
    EXPECT_EQ(permits.available(), 0u);
  }  // dropping the set aborts two holders and eight waiters
  settle();
  EXPECT_EQ(ended, 10);
  // Aborted holders hand their permits to waiters that are being aborted too: a few of
  // those may take one on the way out. Every permit is back at the end.
  EXPECT_GE(acquired, 2);
  EXPECT_EQ(permits.available(), 2u);
  never.open();  // had the drop left tasks behind, they end here, before what they refer to
  settle();
}

// Counts the permits a semaphore hands over to it.
struct CountingClaimant final : Semaphore::Claimant {
  void granted() override { ++grants; }
  int grants = 0;
};

TEST_F(ToolkitTest, ClaimedTasksTakePermitsInTheirPlaceInTheQueue) {
  Semaphore permits(1);
  CountingClaimant batch;
  std::vector<int> order;
  EXPECT_EQ(permits.claim(batch, 2), 1u);  // one task runs, one queues
  auto waiter = start(take_permit(permits, order, 7));
  settle();
  EXPECT_FALSE(waiter->done);              // the coroutine queues behind the batch's task
  EXPECT_EQ(permits.claim(batch, 1), 0u);  // and this task behind the coroutine
  EXPECT_TRUE(permits.pass_on(batch));     // the batch's first queued task is the longest waiter
  settle();
  EXPECT_FALSE(waiter->done);
  EXPECT_FALSE(permits.pass_on(batch));  // now the coroutine is
  settle();
  EXPECT_EQ(order, (std::vector<int>{7}));
  EXPECT_EQ(batch.grants, 1);            // its release went to the batch's last task
  EXPECT_FALSE(permits.pass_on(batch));  // nobody waits for that one's permit
  EXPECT_EQ(permits.available(), 1u);
}

TEST_F(ToolkitTest, WithdrawnTasksTakeNoPermit) {
  Semaphore permits(1);
  CountingClaimant batch;
  EXPECT_EQ(permits.claim(batch, 3), 1u);
  permits.withdraw(batch);
  EXPECT_FALSE(permits.pass_on(batch));
  EXPECT_EQ(batch.grants, 0);
  EXPECT_EQ(permits.available(), 1u);
}

using Deadlines = DeadlineQueue<asio::io_context::executor_type>;

// Notes when, and in which order, its deadline passed.
struct NotedDeadline final : Deadlines::Entry {
  NotedDeadline(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
  void expired() override {
    log.push_back(name);
    at = Deadlines::Clock::now();
  }
  std::vector<std::string>& log;
  std::string name;
  Deadlines::Clock::time_point at{};
};

// Timers never fire early, so the order and the lower bounds hold however busy the machine is.
TEST(DeadlineQueueTest, EntriesExpireInDeadlineOrderOnceTheirTimeHasCome) {
  asio::io_context io(1);
  auto queue = Deadlines::make(io.get_executor(), nullptr);
  std::vector<std::string> log;
  NotedDeadline slow(log, "slow"), early(log, "early"), removed(log, "removed"), fast(log, "fast");
  const auto start = Deadlines::Clock::now();
  auto at = [&](int ms) { return deadline_after(start, Duration::from_millis(ms)); };
  const Duration long_wait = Duration::from_millis(80);
  queue->add(slow, long_wait, at(80));
  queue->add(removed, long_wait, at(81));
  queue->add(early, long_wait, at(50));                 // arrives after a later one of its duration
  queue->add(fast, Duration::from_millis(20), at(20));  // earlier than the timer's time: set again
  queue->remove(removed);
  EXPECT_FALSE(removed.queued());
  io.run();  // returns once nothing is left to wait for
  EXPECT_EQ(log, (std::vector<std::string>{"fast", "early", "slow"}));
  EXPECT_GE(fast.at, at(20));
  EXPECT_GE(early.at, at(50));
  EXPECT_GE(slow.at, at(80));
  EXPECT_FALSE(slow.queued());
}

asio::awaitable<int> open_then_return(Gate& gate, int id) {
  co_await gate.wait();
  co_return id;
}

asio::awaitable<int> fail_at_once() {
  throw std::runtime_error("task failure");
  co_return 0;
}

asio::awaitable<int> join_all(asio::any_io_executor executor, std::vector<Gate*> gates, std::vector<int>& seen) {
  TaskSet<int> tasks(executor);
  for (int id = 0; id < static_cast<int>(gates.size()); ++id) tasks.spawn(open_then_return(*gates[id], id));
  tasks.spawn(fail_at_once());
  while (std::optional<int> r = co_await tasks.join_next()) seen.push_back(*r);
  EXPECT_TRUE(tasks.empty());
  std::optional<int> after = co_await tasks.join_next();
  EXPECT_FALSE(after.has_value());
  co_return static_cast<int>(seen.size());
}

TEST_F(ToolkitTest, JoinsInCompletionOrderAndSkipsFailedTasks) {
  Gate first(io_), second(io_), third(io_);
  std::vector<int> seen;
  auto joined = start(join_all(io_.get_executor(), {&first, &second, &third}, seen));
  settle();
  EXPECT_TRUE(seen.empty());  // the failed task yields nothing
  second.open();
  settle();
  EXPECT_EQ(seen, (std::vector<int>{1}));
  EXPECT_FALSE(joined->done);
  // Both finish before the joiner runs again: it still takes them in the order they finished.
  third.open();
  first.open();
  settle();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(joined->get(), 3);
}

asio::awaitable<int> wait_at(Gate& gate, int& started, int& finished, int& ended) {
  const EndCount end{ended};
  ++started;
  co_await gate.wait();
  ++finished;
  co_return 0;
}

TEST_F(ToolkitTest, DroppingTheSetStopsTasksPromptly) {
  Gate never(io_);
  int started = 0, finished = 0, ended = 0;
  {
    TaskSet<int> tasks(io_.get_executor());
    for (int i = 0; i < 100; ++i) tasks.spawn(wait_at(never, started, finished, ended));
    settle();
    EXPECT_EQ(started, 100);
    EXPECT_EQ(ended, 0);
  }
  // Only the aborts are ready, yet every task is gone.
  settle();
  EXPECT_EQ(ended, 100);
  EXPECT_EQ(finished, 0);
  EXPECT_TRUE(io_.stopped());
  never.open();  // had the drop left tasks behind, they end here, before what they refer to
  settle();
}

asio::awaitable<int> join_a_waiter(asio::any_io_executor executor, Gate& gate, int& started, int& finished,
                                   int& ended) {
  TaskSet<int> tasks(executor);
  tasks.spawn(wait_at(gate, started, finished, ended));
  co_await tasks.join_next();
  co_return 1;
}

TEST_F(ToolkitTest, CancellingTheJoinerAbortsItsWait) {
  asio::cancellation_signal signal;
  Gate never(io_);
  int started = 0, finished = 0, ended = 0;
  auto joiner = start(join_a_waiter(io_.get_executor(), never, started, finished, ended), signal.slot());
  settle();
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(joiner->done);
  signal.emit(asio::cancellation_type::terminal);
  settle();
  EXPECT_TRUE(joiner->done);
  EXPECT_NE(joiner->error, nullptr);
  // The set went with the joiner and took its task with it.
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(finished, 0);
  EXPECT_TRUE(io_.stopped());
  never.open();
  settle();
}

TEST_F(ToolkitTest, BlockingCallReturnsValuesAndRethrows) {
  ManualPool pool;
  auto value = start(run_blocking(pool, [] { return 42; }));
  settle();
  EXPECT_FALSE(value->done);
  ASSERT_EQ(pool.jobs.size(), 1u);
  pool.run_next();
  settle();
  EXPECT_EQ(value->get(), 42);

  auto failed = start(run_blocking(pool, []() -> int { throw std::runtime_error("job failed"); }));
  settle();
  ASSERT_EQ(pool.jobs.size(), 1u);
  pool.run_next();
  settle();
  EXPECT_THROW(failed->get(), std::runtime_error);
}

TEST_F(ToolkitTest, CancelledBlockingCallStopsWaitingAndDropsTheResult) {
  ManualPool pool;
  bool job_done = false;
  auto result = std::make_shared<int>(7);
  std::weak_ptr<int> result_alive = result;
  auto job = [&job_done, result]() mutable {
    job_done = true;
    return std::move(result);
  };
  result.reset();
  asio::cancellation_signal signal;
  auto call = start(run_blocking(pool, std::move(job)), signal.slot());
  settle();
  ASSERT_EQ(pool.jobs.size(), 1u);
  signal.emit(asio::cancellation_type::terminal);
  settle();
  // The caller stopped waiting while the job had not even started.
  EXPECT_TRUE(call->done);
  EXPECT_NE(call->error, nullptr);
  EXPECT_FALSE(job_done);
  EXPECT_FALSE(result_alive.expired());

  pool.run_next();  // the job runs to its end; nobody takes its result
  EXPECT_TRUE(job_done);
  EXPECT_TRUE(result_alive.expired());
  settle();
  EXPECT_TRUE(io_.stopped());
}

}  // namespace
}  // namespace zelkor::rt
