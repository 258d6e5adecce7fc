// Concurrent batches and the host probe, on a private runtime, against loopback peers.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "loopback_peer.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task_set.hpp"
#include "tcp/batch_probe.hpp"
#include "tcp/host_probe.hpp"
#include "test_process.hpp"

namespace zelkor::tcp {
namespace {

using namespace std::chrono_literals;
using Behaviour = testing::LoopbackPeer::Behaviour;

class BatchProbeTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    runtime_ = rt::Runtime::build({.worker_threads = 4, .thread_name = "batch-test"}).value().release();
  }
  static void TearDownTestSuite() {
    delete runtime_;
    runtime_ = nullptr;
  }

  static BatchProbe batch(std::uint64_t permits, std::optional<std::string> command = std::nullopt,
                          std::uint64_t connect_ms = 500, std::uint64_t io_ms = 2000) {
    BatchProbe b{{runtime_->task_executors(), &runtime_->blocking()}, {}, nullptr, nullptr};
    b.probe.connect_timeout = Duration::from_millis(connect_ms);
    b.probe.io_timeout = Duration::from_millis(io_ms);
    if (command) b.probe.probe_command = std::make_shared<const Bytes>(command->begin(), command->end());
    b.probe.blocking_pool = &runtime_->blocking();
    b.permits = std::make_shared<rt::Semaphore>(permits);
    return b;
  }

  static std::vector<DeviceMatch> sweep(const BatchProbe& b, std::vector<net::SweepTarget> targets) {
    return runtime_->block_on(sweep_targets(b, std::move(targets)));
  }

  static rt::Runtime* runtime_;
};

rt::Runtime* BatchProbeTest::runtime_ = nullptr;

TEST_F(BatchProbeTest, PeakConnectionsEqualThePermitCount) {
  for (std::uint64_t permits : {1u, 4u}) {
    testing::LoopbackPeer peer(Behaviour::HoldThenClose, "127.0.0.5", 40);
    const BatchProbe b = batch(permits, "PING\n");
    std::vector<net::SweepTarget> targets(12, peer.target());
    EXPECT_EQ(sweep(b, targets).size(), 12u);
    EXPECT_EQ(peer.peak_open(), static_cast<int>(permits));
    EXPECT_EQ(b.permits->available(), permits);
  }
}

TEST_F(BatchProbeTest, PermitsAreSharedAcrossConcurrentBatches) {
  testing::LoopbackPeer peer(Behaviour::HoldThenClose, "127.0.0.6", 40);
  const BatchProbe b = batch(3, "PING\n");
  const std::size_t found = runtime_->block_on([](BatchProbe b, net::SweepTarget target) -> asio::awaitable<std::size_t> {
    rt::TaskSet<std::vector<DeviceMatch>> batches(b.context.executor);
    batches.spawn(sweep_targets(b, std::vector<net::SweepTarget>(9, target)));
    batches.spawn(sweep_targets(b, std::vector<net::SweepTarget>(9, target)));
    std::size_t total = 0;
    for (;;) {
      std::optional<std::vector<DeviceMatch>> done = co_await batches.join_next();
      if (!done) break;
      total += done->size();
    }
    co_return total;
  }(b, peer.target()));
  EXPECT_EQ(found, 18u);
  EXPECT_EQ(peer.peak_open(), 3);
}

TEST_F(BatchProbeTest, ResultsComeInCompletionOrder) {
  testing::LoopbackPeer slow(Behaviour::HoldThenClose, "127.0.0.7", 300);
  testing::LoopbackPeer fast(Behaviour::AnswerAndClose, "127.0.0.8");
  const auto matches = sweep(batch(10, "PING\n"), {slow.target(), fast.target()});
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].address, net::to_string(fast.target()));
  EXPECT_EQ(matches[1].address, net::to_string(slow.target()));
}

TEST_F(BatchProbeTest, CancelledTokenSpawnsNothing) {
  testing::LoopbackPeer peer(Behaviour::AnswerAndClose, "127.0.0.9");
  BatchProbe b = batch(10);
  b.cancellation_token = make_cancel_flag();
  b.cancellation_token->store(true);
  EXPECT_TRUE(sweep(b, {peer.target(), peer.target()}).empty());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(peer.accepted(), 0);
}

TEST_F(BatchProbeTest, ABatchHoldsAtMostItsTaskLimitSoACancelStopsWhatIsNotSpawned) {
  // One probe at a time, 40 ms each, at most three tasks held: when the token is set, only the
  // tasks held then are still probed; a batch that spawned all twenty would probe them all.
  testing::LoopbackPeer peer(Behaviour::HoldThenClose, "127.0.0.14", 40);
  BatchProbe b = batch(1, "PING\n");
  b.max_tasks = 3;
  b.cancellation_token = make_cancel_flag();
  std::thread canceller([token = b.cancellation_token] {
    std::this_thread::sleep_for(150ms);
    token->store(true);
  });
  const auto matches = sweep(b, std::vector<net::SweepTarget>(20, peer.target()));
  canceller.join();
  EXPECT_GE(matches.size(), 3u);
  EXPECT_LE(matches.size(), 3u + 1 + 3);  // done by then (about 150 / 40), plus those held
  EXPECT_EQ(static_cast<std::size_t>(peer.accepted()), matches.size());
  EXPECT_EQ(b.permits->available(), 1u);
}

TEST_F(BatchProbeTest, DroppedBatchReturnsPermitsAndClosesSockets) {
  testing::LoopbackPeer peer(Behaviour::Silent, "127.0.0.11");
  const BatchProbe b = batch(5, "PING\n", 500, 30'000);
  const int fds_before = testing::open_fd_count();
  const auto start = std::chrono::steady_clock::now();
  runtime_->block_on([](BatchProbe b, net::SweepTarget target) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
    rt::TaskSet<std::vector<DeviceMatch>> run(b.context.executor);
    run.spawn(sweep_targets(b, std::vector<net::SweepTarget>(20, target)));
    co_await timer.async_wait(asio::use_awaitable);
  }(b, peer.target()));  // the set is dropped with the batch inside it
  for (int i = 0; i < 100 && b.permits->available() != 5u; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(b.permits->available(), 5u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  for (int i = 0; i < 100 && testing::open_fd_count() != fds_before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testing::open_fd_count(), fds_before);
}

TEST_F(BatchProbeTest, TwentyThousandRefusedTargetsProbedOnceWithNoFdLeft) {
  // 127.1.0.0/16 hosts on one closed port: every connect is refused at once.
  std::vector<net::SweepTarget> targets;
  for (std::uint32_t i = 0; i < 20000; ++i) {
    targets.emplace_back(net::Ipv4Address{(127u << 24) | (1u << 16) | (i + 1)}, 9);
  }
  const int fds_before = testing::open_fd_count();
  const BatchProbe b = batch(500);
  EXPECT_TRUE(sweep(b, targets).empty());
  EXPECT_EQ(b.permits->available(), 500u);
  EXPECT_EQ(testing::open_fd_count(), fds_before);
}

TEST_F(BatchProbeTest, EveryTargetIsProbedExactlyOnce) {
  std::vector<std::unique_ptr<testing::LoopbackPeer>> peers;
  std::vector<net::SweepTarget> targets;
  for (int i = 0; i < 50; ++i) {
    peers.push_back(std::make_unique<testing::LoopbackPeer>(Behaviour::AnswerAndClose, "127.0.2." + std::to_string(i + 1)));
    targets.push_back(peers.back()->target());
  }
  const auto matches = sweep(batch(7), targets);
  std::set<std::string> addresses;
  for (const auto& m : matches) addresses.insert(m.address);
  EXPECT_EQ(matches.size(), 50u);
  EXPECT_EQ(addresses.size(), 50u);
  // A connect completes before the peer's accept() returns: give the peers a moment.
  for (int i = 0; i < 100; ++i) {
    if (std::all_of(peers.begin(), peers.end(), [](const auto& p) { return p->accepted() == 1; })) break;
    std::this_thread::sleep_for(10ms);
  }
  for (const auto& peer : peers) EXPECT_EQ(peer->accepted(), 1);
}

TEST_F(BatchProbeTest, PriorityBatchLabelsMatchesAndSendsCopies) {
  testing::LoopbackPeer known(Behaviour::AnswerAndClose, "127.0.0.12");
  testing::LoopbackPeer unknown(Behaviour::AnswerAndClose, "127.0.0.13");
  const MacMap macs{{net::parse_ipv4_address("127.0.0.12")->value, {0x00, 0x1a, 0x2b, 0x0c, 0x4d, 0x5e}}};
  std::vector<DeviceMatch> sent, results;
  std::mutex sent_mutex;
  const run::MatchSink sink([&](DeviceMatch m) {
    std::lock_guard lock(sent_mutex);
    sent.push_back(std::move(m));
  });
  const BatchProbe b = batch(4);
  runtime_->block_on(probe_priority_batch(b, {known.target(), unknown.target()}, "arp_cache", &macs, sink, results));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(sent, results);
  for (const auto& m : results) {
    EXPECT_EQ(m.info.at("source"), "arp_cache");
    if (m.address == net::to_string(known.target())) {
      EXPECT_EQ(m.info.at("mac"), "00:1a:2b:0c:4d:5e");
    } else {
      EXPECT_FALSE(m.info.contains("mac"));
    }
  }
  std::vector<DeviceMatch> heuristic;
  runtime_->block_on(probe_priority_batch(b, {known.target()}, "heuristic", nullptr, run::MatchSink{}, heuristic));
  ASSERT_EQ(heuristic.size(), 1u);
  EXPECT_EQ(heuristic[0].info, (InfoMap{{"source", "heuristic"}}));
}

TEST_F(BatchProbeTest, HostProbeLiteralsAndLocalhost) {
  testing::LoopbackPeer v4(Behaviour::AnswerAndClose, "127.0.0.1");
  testing::LoopbackPeer v6(Behaviour::AnswerAndClose, "::1");
  const BatchProbe b = batch(1);
  auto host = [&](std::string text, std::vector<std::uint16_t> ports) {
    return runtime_->block_on(
        probe_host(b.context, b.probe, text, std::make_shared<const std::vector<std::uint16_t>>(std::move(ports))));
  };
  const std::uint16_t closed = 9;
  auto matches = host("127.0.0.1", {v4.port(), closed});
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].address, "127.0.0.1:" + std::to_string(v4.port()));
  EXPECT_EQ(matches[0].info, (InfoMap{{"hostname", "127.0.0.1"}}));
  for (const char* text : {"[::1]", "::1"}) {
    matches = host(text, {v6.port()});
    ASSERT_EQ(matches.size(), 1u) << text;
    EXPECT_EQ(matches[0].address, "[::1]:" + std::to_string(v6.port()));
    EXPECT_EQ(matches[0].info.at("hostname"), text);
  }
  matches = host("localhost", {v4.port()});
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].info.at("hostname"), "localhost");
  EXPECT_TRUE(host("127.0.0.1", {}).empty());
  // A host text with a port of its own is not taken apart: "127.0.0.1:80" is no name.
  EXPECT_TRUE(host("127.0.0.1:" + std::to_string(v4.port()), {v4.port()}).empty());
}

TEST(MakeSweepPermits, CapsAtTheSemaphoreLimit) {
  EXPECT_EQ(make_sweep_permits(500)->available(), 500u);
  EXPECT_EQ(make_sweep_permits(UINT64_MAX)->available(), rt::Semaphore::kMaxPermits);
}

TEST(ResolveHostText, LiteralsNeedNoLookup) {
  EXPECT_EQ(resolve_host_text("127.0.0.1:80"), (std::vector<net::IpAddress>{net::Ipv4Address{0x7f000001}}));
  EXPECT_EQ(resolve_host_text("[::1]:80").size(), 1u);
  EXPECT_TRUE(resolve_host_text("nocolon").empty());
}

}  // namespace
}  // namespace zelkor::tcp
