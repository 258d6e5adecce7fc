// Native threads and the blocking pool: names, stack sizes, failure containment, growth,
// the cap, idle exit and shutdown.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "error/panic.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/thread.hpp"
#include "runtime_test_support.hpp"

namespace zelkor::rt {
namespace {

using namespace std::chrono_literals;
using testing::current_stack_size;
using testing::current_thread_name;
using testing::eventually;
using testing::tasks_named;

// No mapping this large can be made, so starting a thread with it fails.
constexpr std::size_t kImpossibleStack = std::size_t{1} << 46;
// glibc may hand a thread a cached stack of up to four times the size asked for; nothing in
// this process caches one above 32 MiB, so a thread asking for 32 MiB reports exactly that.
constexpr std::size_t kLargeStack = std::size_t{32} << 20;

// `parties` threads meet here; each learns whether all of them arrived within the limit.
class Rendezvous {
 public:
  explicit Rendezvous(std::size_t parties) : parties_(parties) {}
  // The last arrival wakes the others. The count never goes down, so an object serves one meeting,
  // and a thread that comes after it is full passes at once. False means the limit ran out first.
  bool arrive_and_wait(std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock lock(mutex_);
    if (++arrived_ == parties_) all_.notify_all();
    return all_.wait_for(lock, limit, [this] { return arrived_ >= parties_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  std::size_t parties_;
  std::size_t arrived_ = 0;
};

// Linux keeps at most 15 characters of a thread name, so "zelkor-thread-test" must come back as
// "zelkor-thread-t".
TEST(RuntimeThread, RunsBodyWithNameAndStackSize) {
  std::string name;
  std::size_t stack = 0;
  auto thread = Thread::start("zelkor-thread-test", kLargeStack, [&] {
    name = current_thread_name();
    stack = current_stack_size();
  });
  ASSERT_TRUE(thread.has_value()) << thread.error().message();
  // The join returns the exception the body ended with, null for a normal end. It also orders the
  // body's writes to `name` and `stack` before the reads below.
  EXPECT_EQ(thread->join(), nullptr);
  EXPECT_FALSE(thread->joinable());
  EXPECT_EQ(name, "zelkor-thread-t");
  EXPECT_EQ(stack, kLargeStack);
}

TEST(RuntimeThread, EmptyNameReplacesTheCreatorsName) {
  // A new thread inherits its creator's name on Linux, so an empty name that was merely skipped
  // would show up here as "creator-name".
  pthread_setname_np(pthread_self(), "creator-name");
  std::string name = "unset";
  auto thread = Thread::start("", kRuntimeStackSize, [&] { name = current_thread_name(); });
  // Set before the assertion, which leaves the test on failure, so that later tests do not run
  // under "creator-name".
  pthread_setname_np(pthread_self(), "zelkor_cpp_test");
  ASSERT_TRUE(thread.has_value());
  thread->join();
  EXPECT_EQ(name, "");
}

TEST(RuntimeThread, BodyFailuresAreContainedAndReported) {
  auto throwing = Thread::start("t", kRuntimeStackSize, [] { throw std::runtime_error("body failed"); });
  ASSERT_TRUE(throwing.has_value());
  std::exception_ptr outcome = throwing->join();
  ASSERT_NE(outcome, nullptr);
  // The inner handler checks the message, then rethrows so that EXPECT_THROW still sees the type.
  EXPECT_THROW(
      try { std::rethrow_exception(outcome); } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "body failed");
        throw;
      },
      std::runtime_error);

  // pthread_exit unwinds the body with a forced unwind, which must pass through the entry.
  std::atomic<bool> unwound{false};
  auto exiting = Thread::start("t", kRuntimeStackSize, [&] {
    // Its destructor sets the flag only if ending the thread really unwinds the body's stack.
    struct Mark {
      std::atomic<bool>& flag;
      ~Mark() { flag = true; }
    } mark{unwound};
    pthread_exit(nullptr);
  });
  ASSERT_TRUE(exiting.has_value());
  EXPECT_NE(exiting->join(), nullptr);
  EXPECT_TRUE(unwound);
}

TEST(RuntimeThread, DestructorJoinsAndDetachLetsItRunOn) {
  std::atomic<bool> finished{false};
  {
    auto thread = Thread::start("t", kRuntimeStackSize, [&] {
      std::this_thread::sleep_for(50ms);
      finished = true;
    });
    ASSERT_TRUE(thread.has_value());
  }
  // No wait is needed here: leaving the block joined the thread, although its body was still
  // asleep for 50 ms.
  EXPECT_TRUE(finished);

  std::promise<void> release;
  std::promise<void> done;
  auto released = release.get_future().share();
  {
    // The body copies the shared future, so it can wait on it without the Thread object, which is
    // gone before the release.
    auto thread = Thread::start("t", kRuntimeStackSize, [released, &done] {
      released.wait();
      done.set_value();
    });
    ASSERT_TRUE(thread.has_value());
    thread->detach();
    EXPECT_FALSE(thread->joinable());
    EXPECT_THROW(thread->join(), Panic);
  }
  // Released only after the handle is destroyed, so `done` proves that the detached body ran on
  // without it.
  release.set_value();
  EXPECT_EQ(done.get_future().wait_for(3s), std::future_status::ready);
}

TEST(RuntimeThread, StartFailureIsTheErrnoAndStartsNothing) {
  bool ran = false;
  auto thread = Thread::start("zelkor-nostack", kImpossibleStack, [&] { ran = true; });
  ASSERT_FALSE(thread.has_value());
  EXPECT_EQ(thread.error().category(), std::system_category());
  EXPECT_TRUE(thread.error().value() == EAGAIN || thread.error().value() == ENOMEM) << thread.error().message();
  EXPECT_FALSE(ran);
  EXPECT_EQ(tasks_named("zelkor-nostack"), 0u);
}

TEST(RuntimeBlockingPool, GrowsSoThatConcurrentBlockingJobsAllRun) {
  // Each job blocks until all 16 have arrived. With even one thread fewer, the waiting jobs would
  // time out and `met` would fall short.
  constexpr std::size_t kJobs = 16;
  BlockingPool pool("zelkor-pool-test", kRuntimeStackSize);
  Rendezvous meeting(kJobs);
  std::atomic<std::size_t> met{0}, finished{0};
  for (std::size_t i = 0; i < kJobs; ++i) {
    pool.submit([&] {
      if (meeting.arrive_and_wait()) ++met;
      ++finished;
    });
  }
  // `finished` is raised after `met` in each job, so once it reaches 16 the value of `met` is
  // final.
  ASSERT_TRUE(eventually([&] { return finished == kJobs; }));
  EXPECT_EQ(met, kJobs);
  EXPECT_EQ(pool.thread_count(), kJobs);
}

TEST(RuntimeBlockingPool, NeverExceedsItsCapAndRunsEveryJob) {
  BlockingPool pool("t", kRuntimeStackSize, 2);
  std::atomic<int> running{0}, peak{0}, finished{0};
  for (int i = 0; i < 8; ++i) {
    pool.submit([&] {
      const int now = ++running;
      int seen = peak.load();
      // A failed exchange reloads `seen`, so the loop ends once the peak is stored or another job
      // has stored one as high. With `now` 2 and a peak of 1 it stores 2; if 2 is already there it
      // stops.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      // Holds the thread long enough for jobs to overlap, since the peak must reach the cap of 2
      // as well as stay within it.
      std::this_thread::sleep_for(10ms);
      --running;
      ++finished;
    });
    EXPECT_LE(pool.thread_count(), 2u);
  }
  ASSERT_TRUE(eventually([&] { return finished == 8; }));
  EXPECT_EQ(peak, 2);
}

TEST(RuntimeBlockingPool, ThreadsCarryNameAndStackAndKnowTheirPool) {
  BlockingPool pool("zelkor-pool-name-long", kLargeStack);
  BlockingPool other("other", kRuntimeStackSize);
  std::promise<std::tuple<std::string, std::size_t, bool, bool>> seen;
  pool.submit([&] { seen.set_value({current_thread_name(), current_stack_size(), pool.on_pool_thread(),
                                    other.on_pool_thread()}); });
  auto [name, stack, on_pool, on_other] = seen.get_future().get();
  EXPECT_EQ(name, "zelkor-pool-nam");
  EXPECT_EQ(stack, kLargeStack);
  EXPECT_TRUE(on_pool);
  // The answer is per pool: a thread of one pool does not count as a thread of another.
  EXPECT_FALSE(on_other);
  EXPECT_FALSE(pool.on_pool_thread());
}

TEST(RuntimeBlockingPool, ThrowingJobIsContainedAndThePoolGoesOn) {
  BlockingPool pool("t", kRuntimeStackSize, 1);
  pool.submit([] { throw std::runtime_error("job failed"); });
  // An int is no std::exception, so containment has to cover thrown values of any type.
  pool.submit([] { throw 42; });
  std::promise<void> after;
  pool.submit([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(3s), std::future_status::ready);
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(RuntimeBlockingPool, AJobEndingItsThreadLeavesThePoolWhole) {
  // With a cap of one, a dead thread that was still counted would fill the pool, and the later job
  // would never get a thread.
  BlockingPool pool("zelkor-exiting", kRuntimeStackSize, 1);
  std::promise<void> exiting;
  pool.submit([&] {
    exiting.set_value();
    pthread_exit(nullptr);
  });
  // Once the job has begun, a count of zero can only mean that its thread has ended.
  exiting.get_future().wait();
  ASSERT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  std::promise<void> ran;
  pool.submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(3s), std::future_status::ready);
}

TEST(RuntimeBlockingPool, IdleThreadsExitThenRestartOnDemand) {
  BlockingPool pool("zelkor-idle", kRuntimeStackSize, BlockingPool::kMaxThreads, 100ms);
  // Three jobs that wait for each other need three threads at once, which brings the pool to the
  // count checked below.
  Rendezvous meeting(3);
  for (int i = 0; i < 3; ++i) pool.submit([&] { meeting.arrive_and_wait(); });
  ASSERT_TRUE(eventually([&] { return pool.thread_count() == 3; }));
  ASSERT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  // Checked apart from the pool's count, which may reach zero shortly before the system thread
  // itself is gone.
  EXPECT_TRUE(eventually([&] { return tasks_named("zelkor-idle") == 0; }));

  std::promise<void> ran;
  pool.submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(3s), std::future_status::ready);
}

TEST(RuntimeBlockingPool, SubmitReturnsTheErrorWhenNoThreadCanBeStarted) {
  BlockingPool pool("t", kImpossibleStack);
  bool ran = false;
  // The job becomes the sole owner of this value, so the weak pointer expires exactly when the job
  // is destroyed.
  auto held_by_job = std::make_shared<int>(0);
  std::weak_ptr<int> job_state = held_by_job;
  const auto submitted = pool.submit([&, held = std::move(held_by_job)] { ran = true; });
  ASSERT_FALSE(submitted);
  EXPECT_TRUE(submitted.error() == std::errc::resource_unavailable_try_again ||
              submitted.error() == std::errc::not_enough_memory)
      << submitted.error().message();
  EXPECT_EQ(pool.thread_count(), 0u);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(job_state.expired()) << "the refused job is dropped at once";
}

TEST(RuntimeBlockingPool, DestructorWaitsForRunningJobsAndDropsQueuedOnes) {
  std::atomic<bool> running_finished{false}, queued_ran{false};
  auto held_by_queued_job = std::make_shared<int>(0);
  std::weak_ptr<int> queued_job_state = held_by_queued_job;
  {
    // One thread at most, so the second job has to queue while the first one sleeps.
    BlockingPool pool("zelkor-drain", kRuntimeStackSize, 1);
    std::promise<void> started;
    pool.submit([&] {
      started.set_value();
      std::this_thread::sleep_for(100ms);
      running_finished = true;
    });
    // The first job must be running before the pool goes; still queued, it could be dropped like
    // the second.
    started.get_future().wait();
    pool.submit([&, held = std::move(held_by_queued_job)] { queued_ran = true; });
  }
  EXPECT_TRUE(running_finished);
  EXPECT_FALSE(queued_ran);
  EXPECT_TRUE(queued_job_state.expired());
  // Checked without polling, as the destructor returns only after its threads have ended.
  EXPECT_EQ(tasks_named("zelkor-drain"), 0u);
}

}  // namespace
}  // namespace zelkor::rt
