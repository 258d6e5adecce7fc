// The rules by which a sweep probe that finds no descriptor waits for another port of its run.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <expected>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "serial/run_ports.hpp"

namespace zelkor::serial {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Port = std::expected<int, std::error_code>;

// An open that fails with `error` until `opens_after` attempts have been made.
struct ScriptedOpen {
  int error;
  int opens_after = 1 << 30;
  std::atomic<int> attempts{0};
  Port operator()() {
    if (++attempts > opens_after) return 7;
    return std::unexpected(std::error_code(error, std::system_category()));
  }
};

RunPorts::Opened<Port> open_one(RunPorts& ports, ScriptedOpen& open, Clock::duration within = 5s) {
  return ports.open([&open] { return open(); }, Clock::now() + within);
}

TEST(RunPortsTest, WithoutAnotherPortOfTheRunTheFailureStandsAtOnce) {
  auto ports = std::make_shared<RunPorts>();
  for (const int error : {EMFILE, ENFILE}) {
    ScriptedOpen open{error};
    const Clock::time_point started = Clock::now();
    EXPECT_FALSE(open_one(*ports, open).port.has_value());
    EXPECT_EQ(open.attempts, 1);
    EXPECT_LT(Clock::now() - started, 1s);
  }
}

TEST(RunPortsTest, AnyOtherFailureStandsAtOnceWhileAnotherPortIsHeld) {
  auto ports = std::make_shared<RunPorts>();
  ScriptedOpen held_open{0, 0};
  auto held = open_one(*ports, held_open);
  ASSERT_TRUE(held.port.has_value());
  ScriptedOpen open{EACCES};
  EXPECT_EQ(open_one(*ports, open).port.error(), std::errc::permission_denied);
  EXPECT_EQ(open.attempts, 1);
}

TEST(RunPortsTest, OutOfDescriptorsWaitsForAPortOfTheRunToClose) {
  auto ports = std::make_shared<RunPorts>();
  ScriptedOpen held_open{0, 0};
  std::optional<RunPorts::Opened<Port>> held = open_one(*ports, held_open);
  ScriptedOpen open{EMFILE, 1};
  const Clock::time_point started = Clock::now();
  auto waiting = std::async(std::launch::async, [&] { return open_one(*ports, open).port; });
  EXPECT_EQ(waiting.wait_for(150ms), std::future_status::timeout);
  held.reset();  // the port closes
  EXPECT_EQ(waiting.get(), Port(7));
  EXPECT_EQ(open.attempts, 2);
  EXPECT_GE(Clock::now() - started, 150ms);
}

// A closed port frees one descriptor: one waiter tries again. Once the run holds no port,
// every waiter tries once more and then gives up.
TEST(RunPortsTest, EachCloseWakesOneWaiterAndTheLastWakesAll) {
  auto ports = std::make_shared<RunPorts>();
  ScriptedOpen held_open{0, 0};
  std::optional<RunPorts::Opened<Port>> first = open_one(*ports, held_open);
  std::optional<RunPorts::Opened<Port>> second = open_one(*ports, held_open);
  ScriptedOpen open{EMFILE};
  auto waiter = [&] { return open_one(*ports, open).port.has_value(); };
  auto one = std::async(std::launch::async, waiter);
  auto other = std::async(std::launch::async, waiter);
  const auto attempts_settle_at = [&open](int count) {
    const Clock::time_point until = Clock::now() + 2s;
    while (open.attempts < count && Clock::now() < until) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);  // no further attempt comes
    return open.attempts.load();
  };
  EXPECT_EQ(attempts_settle_at(2), 2);
  first.reset();
  EXPECT_EQ(attempts_settle_at(3), 3);
  second.reset();
  EXPECT_FALSE(one.get());
  EXPECT_FALSE(other.get());
  // Each tried once more; one may try yet again when the other's last try was still counted.
  EXPECT_GE(open.attempts, 5);
}

TEST(RunPortsTest, TheWaitEndsAtTheDeadline) {
  auto ports = std::make_shared<RunPorts>();
  ScriptedOpen held_open{0, 0};
  auto held = open_one(*ports, held_open);
  ScriptedOpen open{ENFILE};
  const Clock::time_point started = Clock::now();
  EXPECT_FALSE(open_one(*ports, open, 200ms).port.has_value());
  EXPECT_GE(Clock::now() - started, 200ms);
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_EQ(open.attempts, 1);
}

}  // namespace
}  // namespace zelkor::serial
