// Probe runs on ptys (never a real port): the preferred phase, the sweep over an injected
// listing of pty paths, cancellation, abandonment, exclusive use against leftover probes, and the
// descriptors and threads a run leaves behind.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/io_threads.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/thread.hpp"
#include "support/runtime_test_support.hpp"
#include "serial/probe_run.hpp"
#include "support/serial_peer.hpp"
#include "support/test_process.hpp"

namespace zelkor::serial {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Device;
using testing::PeerScript;
using testing::PtyDevice;
using testing::SerialPeer;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The terminator lets an answering device finish at once, so the run times in these tests come
// from silent ports, retry delays and scripted lateness.
SerialProbeOptions run_options(std::chrono::milliseconds timeout, std::vector<std::uint32_t> rates = {9600}) {
  SerialProbeOptions options;
  options.timeout = Duration::from_millis(static_cast<std::uint64_t>(timeout.count()));
  options.preferred_retry_delay = Duration::from_millis(100);
  options.baud_rates = std::move(rates);
  options.probe_command = bytes_of("PING\n");
  options.response_terminator = bytes_of("\r\n");
  return options;
}

// A pty with a scripted device on it.
struct Port {
  // Members are built in the order of their declaration, so pty must stay declared before peer,
  // which is constructed on it.
  explicit Port(PeerScript script) : peer(pty, std::move(script)) {}
  PtyDevice pty;
  SerialPeer peer;
};

// Each Port sits in its own allocation, because its peer is tied to the pty beside it and must not
// move when the vector grows.
std::vector<std::unique_ptr<Port>> ports_of(const std::vector<PeerScript>& scripts) {
  std::vector<std::unique_ptr<Port>> ports;
  for (const PeerScript& script : scripts) ports.push_back(std::make_unique<Port>(script));
  return ports;
}

std::vector<std::string> addresses(const std::vector<DeviceMatch>& matches) {
  std::vector<std::string> out;
  for (const DeviceMatch& match : matches) out.push_back(match.address);
  return out;
}

// Runs are driven on a strand of two worker threads while the test thread waits on a future. The
// listing and the sink are injected, so a test can count listings and see what was sent as well as
// what was returned.
class SerialRunTest : public ::testing::Test {
 protected:
  // The listing the sweep sees: these paths, or a failure; counts its calls.
  void list(const std::vector<std::unique_ptr<Port>>& ports) {
    paths_.clear();
    for (const auto& port : ports) paths_.push_back(port->pty.path());
  }
  void fail_listing() { listing_fails_ = true; }

  SerialRunFacilities facilities() {
    return {[this]() -> platform::SystemResult<std::vector<SerialPortEntry>> {
      // Counted before the failure check, so a listing that fails counts too.
      ++listings_;
      if (listing_fails_) return std::unexpected(std::error_code(EACCES, std::system_category()));
      std::vector<SerialPortEntry> entries;
      for (const std::string& path : paths_) entries.push_back({path, platform::UnknownPort{}});
      return entries;
    }};
  }

  // Starts the run on a strand of the workers, as the runtimes do; the future gives its outcome.
  std::future<run::RunOutcome> start(SerialProbeOptions options, asio::cancellation_slot slot = {}) {
    // Shared with the completion handler, because the run usually ends after this function has
    // returned.
    auto promise = std::make_shared<std::promise<run::RunOutcome>>();
    std::future<run::RunOutcome> future = promise->get_future();
    const run::RunContext context{workers_.io().get_executor(), &pool_};
    // The default slot is not connected to any signal, so such a run cannot be cancelled from
    // outside; its token is a separate way to stop it.
    asio::co_spawn(strand_, probe_run(context, std::move(options), sink_, facilities_),
                   asio::bind_cancellation_slot(slot, [promise](std::exception_ptr error, run::RunOutcome outcome) {
                     if (error) {
                       // Handed to the future, so an abandoned run shows up as an exception from
                       // get() and not as a wait without end.
                       promise->set_exception(error);
                     } else {
                       promise->set_value(std::move(outcome));
                     }
                   }));
    return future;
  }

  run::RunOutcome run(SerialProbeOptions options) { return start(std::move(options)).get(); }

  std::vector<std::string> sent() {
    std::lock_guard lock(sent_mutex_);
    return sent_;
  }

  // Declared first and so destroyed last: the strand and the pool below go away while the workers'
  // io_context still exists.
  testing::IoThreads workers_{2};
  // Where the runs are driven; their cancellation is emitted there too.
  asio::strand<asio::io_context::executor_type> strand_ = asio::make_strand(workers_.io());
  // An idle pool thread retires after 300 ms, which is short enough for a test to wait until the
  // pool is empty.
  rt::BlockingPool pool_{"zk-serial-test", rt::kRuntimeStackSize, rt::BlockingPool::kMaxThreads, 300ms};
  // Has no lock: the tests change it before a run starts or after its future is ready, never while
  // a run may be listing.
  std::vector<std::string> paths_;
  // Atomic, as is the counter below, because the test thread and the listing callback on another
  // thread both use it.
  std::atomic<bool> listing_fails_{false};
  std::atomic<int> listings_{0};
  SerialRunFacilities facilities_ = facilities();
  std::mutex sent_mutex_;
  std::vector<std::string> sent_;
  // Called away from the test thread, so the addresses are collected under the mutex that sent()
  // takes when it copies them.
  run::MatchSink sink_{[this](DeviceMatch match) {
    std::lock_guard lock(sent_mutex_);
    sent_.push_back(match.address);
  }};
};

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST_F(SerialRunTest, PreferredAttemptsAndDelaysAreCountedThenTheSweepFollowsAtOnce) {
  for (const std::uint32_t retry : {0u, 2u}) {
    Port port({Device::Silent});
    SerialProbeOptions options = run_options(100ms);
    options.preferred_port = port.pty.path();
    options.preferred_retry = retry;
    // Both rounds share one fixture, so the count has to start again for the second.
    listings_ = 0;
    const Clock::time_point started = Clock::now();
    const run::RunOutcome outcome = run(std::move(options));
    const auto elapsed = since(started);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->empty());
    EXPECT_EQ(port.peer.commands(), retry + 1);
    // No paths were given, so the listing is empty. The sweep still asks for it once and ends as a
    // success without matches.
    EXPECT_EQ(listings_, 1);
    // (retry + 1) attempts of 100 ms and retry delays of 100 ms; no delay before the sweep.
    const auto expected = std::chrono::milliseconds(100 * (2 * retry + 1));
    // With 2 retries the sum is 3 x 100 ms of attempts and 2 x 100 ms of delays, 500 ms; with none
    // it is a single attempt of 100 ms.
    EXPECT_GE(elapsed, expected);
    EXPECT_LT(elapsed, expected + 250ms);
  }
}

TEST_F(SerialRunTest, PreferredAnswerEndsTheRunBeforeAnyListing) {
  Port port({Device::AnswersAtOnce});
  // Makes a listing visible twice over: it would raise the count and also turn the outcome into an
  // error.
  fail_listing();
  SerialProbeOptions options = run_options(300ms);
  options.preferred_port = port.pty.path();
  const run::RunOutcome outcome = run(std::move(options));
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->size(), 1u);
  EXPECT_EQ(outcome->front().address, port.pty.path());
  EXPECT_EQ(outcome->front().response, Bytes({'O', 'K', '\r', '\n'}));
  EXPECT_EQ(listings_, 0);
  EXPECT_EQ(sent(), std::vector<std::string>{port.pty.path()});
}

TEST_F(SerialRunTest, SilentPreferredPortFoundOnceByTheSweep) {
  // The device ignores two commands, exactly as many as the preferred phase sends with one retry.
  // The sweep's command is the third and the first to be answered.
  auto ports = ports_of({{.device = Device::AnswersAtOnce, .ignored_commands = 2}, {Device::Silent}});
  list(ports);
  SerialProbeOptions options = run_options(100ms);
  options.preferred_port = ports[0]->pty.path();
  options.preferred_retry = 1;
  const run::RunOutcome outcome = run(std::move(options));
  ASSERT_TRUE(outcome);
  // The port was probed in both phases but appears once, in the outcome and at the sink.
  EXPECT_EQ(addresses(*outcome), std::vector<std::string>{ports[0]->pty.path()});
  EXPECT_EQ(sent(), std::vector<std::string>{ports[0]->pty.path()});
  EXPECT_EQ(ports[0]->peer.commands(), 3u);
}

TEST_F(SerialRunTest, CancelledTokenBeforeTheRun) {
  auto ports = ports_of({{Device::AnswersAtOnce}});
  list(ports);
  const CancelFlag token = make_cancel_flag();
  token->store(true);

  SerialProbeOptions preferred = run_options(100ms);
  preferred.preferred_port = ports[0]->pty.path();
  preferred.cancellation_token = token;
  run::RunOutcome outcome = run(std::move(preferred));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->empty());
  // With a preferred port the cancelled run ends in its first phase and never gets as far as the
  // listing.
  EXPECT_EQ(listings_, 0);

  // Without a preferred port the listing still happens, and its failure is still reported.
  SerialProbeOptions sweep = run_options(100ms);
  sweep.cancellation_token = token;
  // Passes a copy, because the same options are used again for the failing listing below.
  outcome = run(sweep);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->empty());
  EXPECT_EQ(listings_, 1);
  fail_listing();
  // A set token does not hide the error: the listing comes first, and its failure decides the
  // outcome.
  EXPECT_FALSE(run(std::move(sweep)));
  // Covers all three runs above: none of them wrote to the device.
  EXPECT_EQ(ports[0]->peer.commands(), 0u);
}

// Silent attempts are no error in themselves. The run becomes one when the sweep that follows
// cannot get its list.
TEST_F(SerialRunTest, ListingFailureAfterFruitlessPreferredAttempts) {
  Port port({Device::Silent});
  fail_listing();
  SerialProbeOptions options = run_options(50ms);
  options.preferred_port = port.pty.path();
  options.preferred_retry = 2;
  options.preferred_retry_delay = Duration::from_millis(10);
  const run::RunOutcome outcome = run(std::move(options));
  ASSERT_FALSE(outcome);
  // rfind with position 0 tests for a prefix without searching further, so just the kind of error
  // is checked and not the system text.
  EXPECT_EQ(error_to_string(outcome.error()).rfind("serial: ", 0), 0u);
  EXPECT_EQ(port.peer.commands(), 3u);
}

TEST_F(SerialRunTest, SweepJoinsInCompletionOrderAndEndsWithItsSlowestPort) {
  // The delays are out of step with the listing order, so a result in listing order would fail.
  // The timeout of 400 ms leaves time for the slowest answer at 300 ms.
  auto ports = ports_of({{.device = Device::AnswersLate, .delay = 300ms},
                         {Device::Silent},
                         {.device = Device::AnswersLate, .delay = 100ms},
                         {.device = Device::AnswersLate, .delay = 200ms},
                         {Device::Silent}});
  list(ports);
  const Clock::time_point started = Clock::now();
  const run::RunOutcome outcome = run(run_options(400ms));
  const auto elapsed = since(started);
  ASSERT_TRUE(outcome);
  const std::vector<std::string> order{ports[2]->pty.path(), ports[3]->pty.path(), ports[0]->pty.path()};
  EXPECT_EQ(addresses(*outcome), order);
  EXPECT_EQ(sent(), order);
  EXPECT_GE(elapsed, 400ms);  // the silent ports' reads time out
  // One after another the five ports would need 300 + 400 + 100 + 200 + 400 = 1400 ms, so this
  // bound shows that they are probed side by side.
  EXPECT_LT(elapsed, 800ms);
}

TEST_F(SerialRunTest, SweepOfManyPortsTakesAboutOneProbe) {
  std::vector<PeerScript> scripts(48, {Device::Silent});
  // Indices 0, 3, 6 up to 45 answer, which makes 16 of the 48 ports.
  for (std::size_t i = 0; i < scripts.size(); i += 3) scripts[i] = {.device = Device::AnswersLate, .delay = 100ms};
  auto ports = ports_of(scripts);
  list(ports);
  const Clock::time_point started = Clock::now();
  const run::RunOutcome outcome = run(run_options(200ms));
  const auto elapsed = since(started);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->size(), 16u);
  EXPECT_GE(elapsed, 200ms);
  // Probed in turn, 16 x 100 ms and 32 x 200 ms would add up to 8 s. The bound demands that all 48
  // blocking probes run at about the same time.
  EXPECT_LT(elapsed, 450ms);
}

TEST_F(SerialRunTest, DeviceAnsweringAtItsThirdRateIsFoundBySweep) {
  // Each silent rate waits its full 1.2 s: the answer comes 2.4 s in, past timeout + 1 s.
  auto ports = ports_of({{.device = Device::AnswersAtRate, .rate = 38400}});
  list(ports);
  const Clock::time_point started = Clock::now();
  // The task timeout for three rates is 3 x 1200 + 1000 = 4600 ms, which leaves room for the third
  // attempt.
  const run::RunOutcome outcome = run(run_options(1200ms, {9600, 19200, 38400}));
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->size(), 1u);
  EXPECT_EQ(outcome->front().info.at("baud_rate"), "38400");
  EXPECT_GE(since(started), 2400ms);
}

// Cancelled mid-sweep: the next finished task ends the run with what was collected; its own
// match is dropped, the rest are aborted. The aborted probe still holds its port, so a run
// started meanwhile is refused it at once.
TEST_F(SerialRunTest, CancelMidSweepKeepsWhatWasCollectedAndLeftoverProbesKeepTheirPorts) {
  // The three devices stand for a match collected before the cancellation, the task whose end lets
  // the run notice it, and a probe still waiting at that point.
  auto ports = ports_of({{.device = Device::AnswersLate, .delay = 50ms},
                         {.device = Device::AnswersLate, .delay = 300ms},
                         {Device::Silent}});
  list(ports);
  SerialProbeOptions options = run_options(1000ms);
  options.cancellation_token = make_cancel_flag();
  // Copied before the options are moved into the run. Both copies refer to the same flag, so
  // setting it here reaches the probes.
  const CancelFlag token = options.cancellation_token;
  const Clock::time_point started = Clock::now();
  std::future<run::RunOutcome> running = start(std::move(options));
  // Lies between the answers at 50 ms and 300 ms, so one match has been collected when the token
  // is set.
  std::this_thread::sleep_for(150ms);
  token->store(true);
  const run::RunOutcome outcome = running.get();
  const auto elapsed = since(started);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(addresses(*outcome), std::vector<std::string>{ports[0]->pty.path()});
  EXPECT_EQ(sent(), std::vector<std::string>{ports[0]->pty.path()});
  // Setting the token does not wake the run. It returns when the second port's task ends at 300
  // ms, long before the silent port's timeout of one second.
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 700ms);

  ASSERT_TRUE(ports[2]->pty.exclusive());  // the silent port's probe runs on
  // The next sweep sees just the port that the leftover probe still holds.
  paths_ = {ports[2]->pty.path()};
  const Clock::time_point refused = Clock::now();
  const run::RunOutcome next = run(run_options(1000ms));
  ASSERT_TRUE(next);
  // A port refused in the sweep is passed over: the run succeeds without matches.
  EXPECT_TRUE(next->empty());
  // Far below the 1000 ms timeout, so the new probe neither waited for the port nor listened on
  // it.
  EXPECT_LT(since(refused), 150ms);
  // The leftover probe closes its port by itself once its own attempt has timed out; nothing else
  // has to release it.
  EXPECT_TRUE(rt::testing::eventually([&] { return !ports[2]->pty.exclusive(); }, 2000ms));
}

TEST_F(SerialRunTest, AbandonedRunReleasesItsPreferredPortAtOnceAndLeavesSweepProbesToFinish) {
  auto ports = ports_of({{Device::Silent}});
  list(ports);
  // The same silent port is used in both phases. The preferred probe is asynchronous and can be
  // cancelled while it waits; a sweep probe blocks a pool thread and cannot.
  for (const bool preferred : {true, false}) {
    SerialProbeOptions options = run_options(600ms);
    if (preferred) options.preferred_port = ports[0]->pty.path();
    asio::cancellation_signal signal;
    std::future<run::RunOutcome> running = start(std::move(options), signal.slot());
    // Waits until the probe has opened the port, so that the cancellation hits a probe in progress
    // and not a run that has yet to start.
    ASSERT_TRUE(rt::testing::eventually([&] { return ports[0]->pty.exclusive(); }));
    const Clock::time_point dropped = Clock::now();
    // A cancellation signal is not thread-safe, so it is emitted on the strand that drives the run
    // and not from the test thread.
    asio::post(strand_, [&] { signal.emit(asio::cancellation_type::terminal); });
    // The cancelled coroutine ends with an exception, which the future rethrows here. The run
    // delivers no outcome, not even an empty one.
    EXPECT_ANY_THROW(running.get());
    EXPECT_LT(since(dropped), 200ms);
    if (preferred) {
      // Checked without waiting: by the time the future is ready the preferred port must have been
      // closed.
      EXPECT_FALSE(ports[0]->pty.exclusive());
    } else {
      // The blocking probe is still inside its 600 ms attempt and keeps the port until that ends,
      // although the run is over.
      EXPECT_TRUE(ports[0]->pty.exclusive());
      EXPECT_TRUE(rt::testing::eventually([&] { return !ports[0]->pty.exclusive(); }, 2000ms));
    }
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(SerialRunTest, DescriptorsAndThreadsComeBackAfterRuns) {
  auto ports = ports_of({{Device::AnswersAtOnce}, {Device::Silent}, {Device::Floods}, {Device::HangsUpPartWay}});
  list(ports);
  auto run_once = [&] {
    SerialProbeOptions options = run_options(150ms);
    // This port is silent, so each run goes through its preferred phase and then the sweep, and
    // both ways of opening ports are included in the count.
    options.preferred_port = ports[1]->pty.path();
    ASSERT_TRUE(run(std::move(options)));
  };
  // The first run lets the workers' reactor make its descriptors and the hanging-up device
  // end its thread; the pool's threads retire after 300 ms idle.
  run_once();
  // The baseline is taken with an empty pool; otherwise its idle threads would be counted as
  // belonging to the process.
  ASSERT_TRUE(rt::testing::eventually([&] { return pool_.thread_count() == 0; }));
  const int fds = testing::open_fd_count();
  const std::size_t threads = rt::testing::task_names().size();
  for (int i = 0; i < 3; ++i) run_once();
  // Right after the last run the pool still has threads, so the wait below really observes them
  // going away.
  EXPECT_GT(pool_.thread_count(), 0u);
  EXPECT_TRUE(rt::testing::eventually([&] {
    return testing::open_fd_count() == fds && rt::testing::task_names().size() == threads;
  }));
  // Repeats the awaited condition as two comparisons, so that a failure prints the actual numbers
  // and shows whether descriptors or threads were left over.
  EXPECT_EQ(testing::open_fd_count(), fds);
  EXPECT_EQ(rt::testing::task_names().size(), threads);
}

}  // namespace
}  // namespace zelkor::serial
