// The asynchronous toolkit: semaphore, parked waiters, task set, blocking calls and deadlines.
// Each test drives an io_context of its own on the test thread and checks state between the
// steps it lets run, so no outcome depends on a clock or on how busy the machine is. One test
// runs the semaphore on four threads, where only what holds under any interleaving is checked.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/blocking_call.hpp"
#include "runtime/deadline_queue.hpp"
#include "runtime/parked_waiter.hpp"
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

// How many tasks hold a permit at once, across every batch of a test.
struct Concurrency {
  std::atomic<int> in_flight{0};
  std::atomic<int> peak{0};
  std::atomic<int> ended{0};

  void enter() {
    const int now = ++in_flight;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() {
    --in_flight;
    ++ended;
  }
};

// A batch as the probes run one: a task per permit on `io`, each a few turns long; an ended
// task passes its permit on and, while the batch is the longest waiter, runs the next task on it.
class PostingBatch final : public Semaphore::Claimant {
 public:
  PostingBatch(asio::io_context& io, Semaphore& permits, Concurrency& seen) : io_(io), permits_(permits), seen_(seen) {}

  void start(std::uint64_t tasks) {
    for (std::uint64_t at_once = permits_.claim(*this, tasks); at_once > 0; --at_once) post_task();
  }
  void granted() override { post_task(); }  // under the semaphore's lock: posting only

 private:
  void post_task() {
    asio::post(io_, [this] {
      seen_.enter();
      turn(0);
    });
  }
  void turn(int done) {
    if (done < 3) {
      asio::post(io_, [this, done] { turn(done + 1); });
      return;
    }
    seen_.leave();
    if (permits_.pass_on(*this)) post_task();
  }

  asio::io_context& io_;
  Semaphore& permits_;
  Concurrency& seen_;
};

TEST_F(ToolkitTest, SemaphoreBoundsConcurrencyAcrossBatches) {
  Semaphore permits(3);
  Concurrency seen;
  std::vector<std::unique_ptr<PostingBatch>> batches;
  for (int i = 0; i < 4; ++i) batches.push_back(std::make_unique<PostingBatch>(io_, permits, seen));
  batches[0]->start(1);  // fewer tasks than permits: the next batch takes the rest at once
  for (std::size_t i = 1; i < batches.size(); ++i) batches[i]->start(13);
  settle();
  EXPECT_EQ(seen.ended.load(), 40);
  EXPECT_EQ(seen.peak.load(), 3);
  EXPECT_EQ(permits.available(), 3u);
}

TEST(ToolkitOnThreads, SemaphoreBoundsConcurrencyAcrossThreads) {
  Semaphore permits(3);
  Concurrency seen;
  std::vector<std::unique_ptr<PostingBatch>> batches;
  {
    testing::IoThreads threads(4);
    for (int i = 0; i < 8; ++i) batches.push_back(std::make_unique<PostingBatch>(threads.io(), permits, seen));
    // Started from the threads themselves, so that claims race with tasks ending.
    for (const auto& batch : batches) asio::post(threads.io(), [batch = batch.get()] { batch->start(25); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen.ended.load() < 200 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  }
  EXPECT_EQ(seen.ended.load(), 200);
  EXPECT_LE(seen.peak.load(), 3);
  EXPECT_GE(seen.peak.load(), 1);
  EXPECT_EQ(permits.available(), 3u);
}

// Logs each permit handed over to it by name; its tasks end when the test says so.
struct LoggingClaimant final : Semaphore::Claimant {
  LoggingClaimant(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
  void granted() override { log.push_back(name); }
  std::vector<std::string>& log;
  std::string name;
};

TEST_F(ToolkitTest, AnEndedTaskPassesItsPermitToTheLongestWaiter) {
  Semaphore permits(1);
  std::vector<std::string> log;
  LoggingClaimant a(log, "a"), b(log, "b"), c(log, "c"), d(log, "d");
  EXPECT_EQ(permits.claim(a, 1), 1u);
  for (LoggingClaimant* waiter : {&b, &c, &d}) EXPECT_EQ(permits.claim(*waiter, 1), 0u);
  EXPECT_EQ(permits.available(), 0u);

  EXPECT_FALSE(permits.pass_on(a));
  // The holder asks again the moment it let go: it still queues behind the others.
  EXPECT_EQ(permits.claim(a, 1), 0u);
  for (LoggingClaimant* holder : {&b, &c, &d}) EXPECT_FALSE(permits.pass_on(*holder));
  EXPECT_EQ(log, (std::vector<std::string>{"b", "c", "d", "a"}));
  EXPECT_FALSE(permits.pass_on(a));  // nobody waits: the permit is free again
  EXPECT_EQ(log.size(), 4u);
  EXPECT_EQ(permits.available(), 1u);
}

TEST_F(ToolkitTest, ClaimedTasksTakePermitsInTheirPlaceInTheQueue) {
  Semaphore permits(1);
  std::vector<std::string> log;
  LoggingClaimant batch(log, "batch"), other(log, "other");
  EXPECT_EQ(permits.claim(batch, 2), 1u);  // one task runs, one queues
  EXPECT_EQ(permits.claim(batch, 1), 0u);  // and one more right behind it
  EXPECT_EQ(permits.claim(other, 1), 0u);  // the other batch's task behind both
  EXPECT_EQ(permits.claim(batch, 1), 0u);  // and this task behind that one
  EXPECT_TRUE(permits.pass_on(batch));     // the batch's queued tasks are the longest waiters,
  EXPECT_TRUE(permits.pass_on(batch));     // each running on the permit of the one before
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(permits.pass_on(batch));  // now the other batch is
  EXPECT_EQ(log, (std::vector<std::string>{"other"}));
  permits.release();  // the other task gives its permit back: the batch's last task takes it
  EXPECT_EQ(log, (std::vector<std::string>{"other", "batch"}));
  EXPECT_FALSE(permits.pass_on(batch));  // nobody waits for that one's permit
  EXPECT_EQ(permits.available(), 1u);
}

TEST_F(ToolkitTest, WithdrawnTasksTakeNoPermitAndEveryPermitComesBack) {
  Semaphore permits(2);
  std::vector<std::string> log;
  LoggingClaimant aborted(log, "aborted"), waiting(log, "waiting");
  EXPECT_EQ(permits.claim(aborted, 5), 2u);
  EXPECT_EQ(permits.claim(waiting, 3), 0u);
  EXPECT_EQ(permits.claim(aborted, 1), 0u);
  permits.withdraw(aborted);  // its four queued tasks go, from both places in the queue
  EXPECT_FALSE(permits.pass_on(aborted));
  EXPECT_FALSE(permits.pass_on(aborted));
  EXPECT_EQ(log, (std::vector<std::string>{"waiting", "waiting"}));
  permits.withdraw(waiting);  // aborted too: its running tasks give their permits back
  permits.release();
  permits.release();
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(permits.available(), 2u);
}

// An owner of parked coroutines: they wait until it opens, or until it wakes them one by one.
struct Waiting {
  std::mutex mutex;
  ParkedQueue queue;
  bool open = false;
};

asio::awaitable<int> wait_in_queue(std::shared_ptr<Waiting> waiting, std::vector<int>& woken, int id) {
  co_await park_in_queue(waiting, waiting->mutex, waiting->queue, [raw = waiting.get()] { return raw->open; });
  woken.push_back(id);
  co_return id;
}

TEST_F(ToolkitTest, QueuedWaitersWakeInArrivalOrderAndACancelledOneLeavesTheQueue) {
  auto waiting = std::make_shared<Waiting>();
  auto wake_longest_one = [&waiting] {
    std::lock_guard lock(waiting->mutex);
    return wake_longest(waiting->queue);
  };
  std::vector<int> woken;
  asio::cancellation_signal cancel;
  auto first = start(wait_in_queue(waiting, woken, 1));
  auto second = start(wait_in_queue(waiting, woken, 2), cancel.slot());
  auto third = start(wait_in_queue(waiting, woken, 3));
  settle();
  EXPECT_EQ(waiting->queue.size(), 3u);

  cancel.emit(asio::cancellation_type::terminal);
  settle();
  ASSERT_TRUE(second->done);
  EXPECT_THROW(second->get(), std::system_error);
  EXPECT_EQ(waiting->queue.size(), 2u);

  EXPECT_TRUE(wake_longest_one());
  settle();
  EXPECT_EQ(woken, (std::vector<int>{1}));
  EXPECT_TRUE(wake_longest_one());  // the cancelled waiter takes no wake: the third does
  EXPECT_FALSE(wake_longest_one());
  settle();
  EXPECT_EQ(woken, (std::vector<int>{1, 3}));
  EXPECT_EQ(first->get(), 1);
  EXPECT_EQ(third->get(), 3);

  waiting->open = true;
  auto fourth = start(wait_in_queue(waiting, woken, 4));  // goes on at once, without parking
  settle();
  EXPECT_EQ(fourth->get(), 4);
  EXPECT_TRUE(waiting->queue.empty());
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
