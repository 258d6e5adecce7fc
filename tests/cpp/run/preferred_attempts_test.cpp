// The preferred target's attempts with a scripted attempt: how many are made, where the token is
// read, what the phase ends with and which pauses it takes.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "run/preferred_attempts.hpp"

namespace zelkor::run {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// cancel_at: the token is set before the run starts.
constexpr int kBeforeTheRun = -1;

enum class Ends {
  WithMatches,
  Cancelled,
  GoesOn,
};

struct AttemptCase {
  const char* name;
  std::uint32_t retry;
  std::chrono::milliseconds delay;
  std::optional<int> answer_at;  // the attempt that finds two matches
  std::optional<int> cancel_at;  // the attempt that sets the token while it runs
  int attempts;
  Ends ends;
  std::chrono::milliseconds at_least{0};
  // Far below a delay that must not be taken; a loaded machine stays well within it.
  std::chrono::milliseconds at_most{5000};
};

void PrintTo(const AttemptCase& c, std::ostream* os) { *os << c.name; }

const std::vector<DeviceMatch> kFound{{Transport::Tcp, "127.0.0.1", std::nullopt, {}},
                                      {Transport::Tcp, "127.0.0.2", std::nullopt, {}}};

asio::awaitable<std::vector<DeviceMatch>> ready(std::vector<DeviceMatch> matches) { co_return matches; }

class PreferredAttemptsTest : public ::testing::TestWithParam<AttemptCase> {};

TEST_P(PreferredAttemptsTest, EndsAsTheAttemptsAndTheTokenSay) {
  const AttemptCase& c = GetParam();
  const CancelFlag token = make_cancel_flag();
  if (c.cancel_at == kBeforeTheRun) token->store(true);
  int made = 0;
  const PreferredAttempt attempt = [&] {
    const int index = made++;
    if (c.cancel_at == index) token->store(true);
    return ready(c.answer_at == index ? kFound : std::vector<DeviceMatch>{});
  };
  std::vector<DeviceMatch> sent;
  const MatchSink sink([&sent](DeviceMatch match) { sent.push_back(std::move(match)); });

  asio::io_context io;
  std::optional<std::optional<std::vector<DeviceMatch>>> outcome;
  const Clock::time_point started = Clock::now();
  asio::co_spawn(io, try_preferred(token, {c.retry, Duration::from_millis(static_cast<std::uint64_t>(c.delay.count()))}, attempt, sink),
                 [&](std::exception_ptr error, std::optional<std::vector<DeviceMatch>> result) {
                   if (error) std::rethrow_exception(error);
                   outcome = std::move(result);
                 });
  io.run();
  const auto elapsed = Clock::now() - started;

  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(made, c.attempts);
  switch (c.ends) {
    case Ends::WithMatches:
      EXPECT_EQ(*outcome, kFound);
      EXPECT_EQ(sent, kFound);
      break;
    case Ends::Cancelled:
      EXPECT_EQ(*outcome, std::vector<DeviceMatch>{});
      EXPECT_TRUE(sent.empty());
      break;
    case Ends::GoesOn:
      EXPECT_EQ(*outcome, std::nullopt);
      EXPECT_TRUE(sent.empty());
      break;
  }
  EXPECT_GE(elapsed, c.at_least);
  EXPECT_LE(elapsed, c.at_most);
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, PreferredAttemptsTest,
    ::testing::Values(
        AttemptCase{"first_answer_ends_without_a_delay", 3, 10s, 0, std::nullopt, 1, Ends::WithMatches},
        AttemptCase{"answer_at_the_last_attempt_after_each_delay", 2, 40ms, 2, std::nullopt, 3, Ends::WithMatches,
                    80ms},
        AttemptCase{"every_attempt_fruitless_with_the_delays_between", 2, 40ms, std::nullopt, std::nullopt, 3,
                    Ends::GoesOn, 80ms},
        AttemptCase{"no_delay_after_the_last_attempt", 0, 10s, std::nullopt, std::nullopt, 1, Ends::GoesOn},
        AttemptCase{"cancelled_before_the_first_attempt", 2, 10s, 0, kBeforeTheRun, 0, Ends::Cancelled},
        AttemptCase{"cancel_seen_before_the_next_attempt", 3, 0ms, 3, 1, 2, Ends::Cancelled},
        AttemptCase{"token_not_read_after_the_last_attempt", 1, 0ms, std::nullopt, 1, 2, Ends::GoesOn},
        AttemptCase{"answer_kept_though_cancelled_during_it", 2, 10s, 0, 0, 1, Ends::WithMatches}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelkor::run
