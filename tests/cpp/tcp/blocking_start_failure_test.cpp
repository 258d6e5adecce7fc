// A blocking job that cannot start is a value, not an exception: the wait returns the error at
// once and every caller carries on as if the job had found nothing.

#include <gtest/gtest.h>

#include <memory>
#include <system_error>

#include "run/run_context.hpp"
#include "runtime/blocking_call.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/runtime.hpp"
#include "tcp/host_probe.hpp"

namespace zelkor {
namespace {

// No thread of this pool can ever start: every submission is refused.
constexpr std::size_t kImpossibleStack = std::size_t{1} << 46;

class BlockingStartFailureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runtime_ = rt::Runtime::build({.worker_threads = 1, .thread_name = "refused-test"}).value().release();
  }
  static void TearDownTestSuite() {
    delete runtime_;
    runtime_ = nullptr;
  }

  rt::BlockingPool refusing_{"refused", kImpossibleStack};
  static rt::Runtime* runtime_;
};

rt::Runtime* BlockingStartFailureTest::runtime_ = nullptr;

TEST_F(BlockingStartFailureTest, TheWaitReturnsTheErrorWithoutRunningTheJob) {
  bool ran = false;
  auto job = [&ran] {
    ran = true;
    return 1;
  };
  const auto result = runtime_->block_on(rt::run_blocking(refusing_, std::move(job)));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error(), std::error_code{});
  EXPECT_FALSE(ran);
}

TEST_F(BlockingStartFailureTest, TheHostProbeFindsNothingWithoutALookupThread) {
  const run::RunContext context{runtime_->task_executors(), &refusing_};
  tcp::EndpointProbe probe;
  probe.blocking_pool = &refusing_;
  const auto ports = std::make_shared<const std::vector<std::uint16_t>>(std::vector<std::uint16_t>{9});
  EXPECT_TRUE(runtime_->block_on(tcp::probe_host(context, probe, "localhost", ports)).empty());
}

}  // namespace
}  // namespace zelkor
