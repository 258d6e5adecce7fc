// A run's probe sockets: a probe out of descriptors waits for another socket of the run to
// close, gives up when the run holds none, and ends its wait when cancelled. The attempts are
// stand-ins that report an errno; no descriptor is opened.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <functional>
#include <thread>
#include <vector>

#include "io_threads.hpp"
#include "runtime_test_support.hpp"
#include "tcp/probe_sockets.hpp"

namespace zelkor::tcp {
namespace {

using namespace std::chrono_literals;
using Claim = ProbeSockets::Claim;

// Every attempt reports `failure` (0: it opened a socket) and is counted.
struct Attempts {
  explicit Attempts(int failure) : failure(failure) {}
  std::atomic<int> made{0};
  std::atomic<int> failure;
  std::function<int()> attempt() {
    return [this] {
      ++made;
      return failure.load();
    };
  }
};

// One probe's open, started on a strand of its own.
struct Waiter {
  asio::strand<asio::io_context::executor_type> strand;
  asio::cancellation_signal signal;
  std::promise<std::optional<Claim>> promise;
  std::future<std::optional<Claim>> result = promise.get_future();

  bool done_within(std::chrono::milliseconds limit) { return result.wait_for(limit) == std::future_status::ready; }
  void cancel() {
    asio::dispatch(strand, [this] { signal.emit(asio::cancellation_type::terminal); });
  }
};

class ProbeSocketsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Waiter> start(Attempts& attempts) {
    auto waiter = std::unique_ptr<Waiter>(new Waiter{asio::make_strand(io_)});
    asio::co_spawn(waiter->strand, sockets_->open(attempts.attempt()),
                   asio::bind_cancellation_slot(waiter->signal.slot(),
                                                [w = waiter.get()](std::exception_ptr error, std::optional<Claim> claim) {
                                                  if (error) {
                                                    w->promise.set_exception(error);
                                                  } else {
                                                    w->promise.set_value(std::move(claim));
                                                  }
                                                }));
    return waiter;
  }

  // A socket of the run that stays open until the claim is dropped.
  Claim open_socket() {
    Attempts opens(0);
    auto waiter = start(opens);
    std::optional<Claim> claim = waiter->result.get();
    EXPECT_TRUE(claim.has_value());
    return std::move(*claim);
  }

  testing::IoThreads threads_{4};
  asio::io_context& io_ = threads_.io();
  std::shared_ptr<ProbeSockets> sockets_ = std::make_shared<ProbeSockets>();
};

class OutOfDescriptors : public ProbeSocketsTest, public ::testing::WithParamInterface<int> {};

TEST_P(OutOfDescriptors, WaitsForASocketOfTheRunToCloseAndTriesAgain) {
  std::optional<Claim> other = open_socket();
  Attempts attempts(GetParam());
  auto waiter = start(attempts);
  EXPECT_FALSE(waiter->done_within(50ms));
  EXPECT_EQ(attempts.made.load(), 1);
  attempts.failure = 0;
  other.reset();  // its descriptor is closed
  ASSERT_TRUE(waiter->done_within(5s));
  std::optional<Claim> claim = waiter->result.get();
  EXPECT_TRUE(claim.has_value());
  EXPECT_EQ(attempts.made.load(), 2);
  EXPECT_EQ(sockets_->held(), 1u);
  claim.reset();
  EXPECT_EQ(sockets_->held(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ProcessAndSystem, OutOfDescriptors, ::testing::Values(EMFILE, ENFILE));

TEST_F(ProbeSocketsTest, WhenTheRunHoldsNoSocketTheFailureStandsAtOnce) {
  Attempts attempts(EMFILE);
  auto waiter = start(attempts);
  ASSERT_TRUE(waiter->done_within(5s));
  EXPECT_FALSE(waiter->result.get().has_value());
  EXPECT_EQ(attempts.made.load(), 1);
}

TEST_F(ProbeSocketsTest, OtherFailuresStandAtOnce) {
  const Claim other = open_socket();
  for (int failure : {ENOBUFS, EACCES, EAFNOSUPPORT, EIO}) {
    Attempts attempts(failure);
    auto waiter = start(attempts);
    ASSERT_TRUE(waiter->done_within(5s)) << failure;
    EXPECT_FALSE(waiter->result.get().has_value()) << failure;
    EXPECT_EQ(attempts.made.load(), 1) << failure;
  }
}

TEST_F(ProbeSocketsTest, EachCloseLetsOneWaiterTryAgainAndTheLastOneLetsAllGiveUp) {
  std::optional<Claim> first = open_socket();
  std::optional<Claim> second = open_socket();
  Attempts attempts(EMFILE);
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (int i = 0; i < 3; ++i) waiters.push_back(start(attempts));
  ASSERT_TRUE(rt::testing::eventually([&] { return attempts.made.load() == 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(attempts.made.load(), 3);

  first.reset();
  ASSERT_TRUE(rt::testing::eventually([&] { return attempts.made.load() == 4; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(attempts.made.load(), 4);
  for (auto& waiter : waiters) EXPECT_FALSE(waiter->done_within(0ms));

  second.reset();  // nothing of the run is left to close
  for (auto& waiter : waiters) {
    ASSERT_TRUE(waiter->done_within(5s));
    EXPECT_FALSE(waiter->result.get().has_value());
  }
  // Each tries at least once more; one that sees another's attempt under way waits for it.
  EXPECT_GE(attempts.made.load(), 7);
  EXPECT_EQ(sockets_->held(), 0u);
}

TEST_F(ProbeSocketsTest, ACancelledWaitEndsAtOnceAndHoldsNothing) {
  std::optional<Claim> other = open_socket();
  Attempts attempts(EMFILE);
  auto waiter = start(attempts);
  EXPECT_FALSE(waiter->done_within(30ms));
  waiter->cancel();
  ASSERT_TRUE(waiter->done_within(5s));
  EXPECT_THROW(waiter->result.get(), std::system_error);
  EXPECT_EQ(sockets_->held(), 1u);
  other.reset();
  EXPECT_EQ(attempts.made.load(), 1);
  EXPECT_EQ(sockets_->held(), 0u);
}

}  // namespace
}  // namespace zelkor::tcp
