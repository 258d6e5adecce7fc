// The process-wide runtime cell: one build under concurrent first use, retry after a failed
// build, the shared runtime's lazy path, and a fresh runtime in a forked child.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "error/panic.hpp"
#include "runtime/runtime_cell.hpp"
#include "runtime/shared_runtime.hpp"
#include "runtime/thread_name.hpp"
#include "support/runtime_test_support.hpp"

namespace zelkor::rt {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::run_in_child;
using testing::tasks_named;

asio::awaitable<int> answer_after_a_timer() {
  asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
  co_await timer.async_wait(asio::use_awaitable);
  co_return 42;
}

std::expected<std::unique_ptr<Runtime>, std::string> small_runtime() {
  return Runtime::build({.worker_threads = 1, .thread_name = "zelkor-cell"});
}

// Forks only once the shared runtime's threads are through their start-up: GCC 12's
// AddressSanitizer allocator keeps, in the child, a lock that a thread starting at the moment
// of the fork holds in the parent.
Runtime& settled_shared_runtime() {
  Runtime& runtime = get_shared_runtime();
  const std::string name(os_thread_name(worker_thread_name()));
  EXPECT_TRUE(eventually([&] { return tasks_named(name) >= runtime.worker_count(); }))
      << "the shared runtime's workers never showed up by their name";
  return runtime;
}

// A test's own cell, whose runtime the test takes back at the end: only the shared cell leaks.
class RuntimeCellTest : public ::testing::Test {
 protected:
  ~RuntimeCellTest() override { delete cell_.get(); }
  RuntimeCell cell_;
};

TEST_F(RuntimeCellTest, ConcurrentFirstCallsBuildOnce) {
  std::atomic<int> builds{0};
  auto build = [&] {
    ++builds;
    std::this_thread::sleep_for(50ms);  // lets the other callers pile up on the guard
    return small_runtime();
  };
  std::vector<std::future<Runtime*>> callers;
  for (int i = 0; i < 8; ++i) {
    callers.push_back(std::async(std::launch::async, [&] { return cell_.get_or_build(build).value(); }));
  }
  std::vector<Runtime*> seen;
  for (auto& caller : callers) seen.push_back(caller.get());
  EXPECT_EQ(builds, 1);
  ASSERT_NE(seen.front(), nullptr);
  for (Runtime* runtime : seen) EXPECT_EQ(runtime, seen.front());
  EXPECT_EQ(cell_.get(), seen.front());
}

TEST_F(RuntimeCellTest, AFailedBuildLeavesTheCellEmptyForTheNextCall) {
  int builds = 0;
  auto refused = cell_.get_or_build([&]() -> std::expected<std::unique_ptr<Runtime>, std::string> {
    ++builds;
    return std::unexpected("no threads today");
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "no threads today");
  EXPECT_EQ(cell_.get(), nullptr);

  EXPECT_THROW(cell_.get_or_build([&]() -> std::expected<std::unique_ptr<Runtime>, std::string> {
    ++builds;
    throw Panic("refused");
  }),
               Panic);
  EXPECT_EQ(cell_.get(), nullptr);

  auto built = cell_.get_or_build([&] {
    ++builds;
    return small_runtime();
  });
  ASSERT_TRUE(built.has_value()) << built.error();
  auto again = cell_.get_or_build([&] {
    ++builds;
    return small_runtime();
  });
  EXPECT_EQ(again.value(), *built);
  EXPECT_EQ(builds, 3);
}

TEST(RuntimeShared, EveryCallerGetsTheOneRuntime) {
  Runtime& runtime = get_shared_runtime();
  EXPECT_TRUE(shared_runtime_built());
  EXPECT_TRUE(init_shared_runtime().has_value());
  std::vector<std::future<Runtime*>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(std::async(std::launch::async, [] { return &get_shared_runtime(); }));
  }
  for (auto& caller : callers) EXPECT_EQ(caller.get(), &runtime);
  EXPECT_EQ(&get_shared_runtime(), &runtime);
  EXPECT_EQ(runtime.block_on(answer_after_a_timer()), 42);
}

TEST(RuntimeShared, AForkedChildBuildsAFreshRuntime) {
  Runtime* parent = &settled_shared_runtime();
  const int status = run_in_child([parent] {
    if (shared_runtime_built()) return 1;  // the parent's runtime has no threads here
    Runtime& child = get_shared_runtime();
    if (&child == parent) return 2;
    if (child.block_on(answer_after_a_timer()) != 42) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(RuntimeShared, ForkWhileAnotherThreadBuildsDoesNotHangTheChild) {
  settled_shared_runtime();
  RuntimeCell cell;
  std::promise<void> building, release;
  auto released = release.get_future().share();
  std::thread builder([&] {
    auto built = cell.get_or_build([&] {
      building.set_value();
      released.wait();  // the cell's lock is held while the parent forks
      return small_runtime();
    });
    delete built.value_or(nullptr);
  });
  building.get_future().wait();
  const int status = run_in_child([&cell] {
    auto built = cell.get_or_build(small_runtime);
    if (!built) return 1;
    return (*built)->block_on(answer_after_a_timer()) == 42 ? 0 : 2;
  });
  release.set_value();
  builder.join();
  EXPECT_EQ(status, 0);
}

// In a child, where the shared cell is empty again and the environment can be changed for it.
TEST(RuntimeShared, LazyBuildReadsTheEnvironmentAndPanicsOnFailure) {
  settled_shared_runtime();
  const int status = run_in_child([] {
    setenv("ZELKOR_WORKER_THREADS", "1000000000000", 1);
    auto refused = init_shared_runtime();
    if (refused || refused.error() != "Resource temporarily unavailable (os error 11)") return 1;
    if (shared_runtime_built()) return 2;
    try {
      get_shared_runtime();
      return 3;
    } catch (const Panic& panic) {
      const std::string message = panic.what();
      if (message.find("1000000000000") == std::string::npos ||
          message.find("Resource temporarily unavailable (os error 11)") == std::string::npos) {
        std::fprintf(stderr, "child: panic message: %s\n", message.c_str());
        return 4;
      }
    }
    if (shared_runtime_built()) return 5;

    setenv("ZELKOR_WORKER_THREADS", "000", 1);
    try {
      (void)init_shared_runtime();
      return 6;
    } catch (const Panic&) {
    }
    try {
      get_shared_runtime();
      return 7;
    } catch (const Panic&) {
    }

    setenv("ZELKOR_WORKER_THREADS", "+3", 1);
    Runtime& runtime = get_shared_runtime();
    if (runtime.worker_count() != 3) return 8;
    if (runtime.block_on(answer_after_a_timer()) != 42) return 9;
    const std::string os_name(os_thread_name(worker_thread_name()));
    if (!eventually([&] { return tasks_named(os_name) == 3; })) return 10;

    setenv("ZELKOR_WORKER_THREADS", "5", 1);  // read only while the runtime is built
    if (!init_shared_runtime() || &get_shared_runtime() != &runtime) return 11;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace zelkor::rt
