// The two port probes against scripted devices on ptys (never a real port): the asynchronous
// probe of the preferred port and the blocking probe of the sweep, where they agree and where
// they differ.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_port.hpp"
#include "serial/async_probe.hpp"
#include "serial/blocking_probe.hpp"
#include "serial/probe_task.hpp"
#include "serial/serial_response.hpp"
#include "support/serial_peer.hpp"

namespace zelkor::serial {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Device;
using testing::PeerScript;
using testing::PtyDevice;
using testing::SerialPeer;

// Test parameter that runs one scenario through both probes, so a difference between them has to
// be written down as a different expectation.
enum class Form {
  Async,
  Blocking,
};

// The result becomes part of a GoogleTest test name, which may hold only letters, digits and
// underscores.
const char* form_name(Form form) { return form == Form::Async ? "Async" : "Blocking"; }

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The defaults describe one attempt at 9600 baud with 300 ms to answer. Cases change single
// fields, and their time bounds are counted from these numbers.
struct ProbeSettings {
  std::vector<std::uint32_t> rates{9600};
  std::chrono::milliseconds timeout{300};
  std::string command = "PING\n";
  // Without a terminator nothing in the content can mark the answer as complete, so the read ends
  // on time, on a pause, at the size cap or when the device hangs up.
  std::optional<std::string> terminator;
  std::optional<std::string> filter;
  std::optional<std::string> flow_control;
};

// The optional texts are copied over only when they have a value. An empty filter therefore
// arrives as a filter that is present but empty, which rejects each answer, while no filter
// accepts any answer that is not empty.
SerialProbeOptions probe_options(const ProbeSettings& s) {
  SerialProbeOptions options;
  options.timeout = Duration::from_millis(static_cast<std::uint64_t>(s.timeout.count()));
  options.baud_rates = s.rates;
  options.probe_command = bytes_of(s.command);
  if (s.terminator) options.response_terminator = bytes_of(*s.terminator);
  if (s.filter) options.response_filter = bytes_of(*s.filter);
  options.line.flow_control = s.flow_control;
  return options;
}

struct Timed {
  ProbeOutcome outcome;
  std::chrono::milliseconds elapsed;
};

// The blocking probe runs on the test thread under the deadline its task would give it; the
// asynchronous one on an io_context of the test's own.
Timed probe(Form form, const std::string& path, SerialProbeOptions options) {
  // The asynchronous probe takes shared ownership of the options and the blocking one a plain
  // reference, so a single shared object serves both.
  const auto shared = std::make_shared<const SerialProbeOptions>(std::move(options));
  // Taken before the port is opened, so the measured time includes opening and closing, and the
  // blocking deadline counts from the same moment.
  const Clock::time_point started = Clock::now();
  std::optional<ProbeOutcome> outcome;
  if (form == Form::Blocking) {
    // The allowance covers each rate's timeout plus one second, 1300 ms for a single rate of 300
    // ms. It lies well behind the attempt's own timeout, so the cases measure the attempt and not
    // this outer limit.
    const Duration task_timeout = probe_task_timeout(shared->timeout, shared->baud_rates.size());
    // The temporary RunPorts lives until the end of this statement, which is long enough because
    // the blocking call has returned by then.
    outcome = serial_probe_port_blocking(path, *shared, deadline_after(started, task_timeout),
                                         *std::make_shared<RunPorts>());
  } else {
    asio::io_context io;
    asio::co_spawn(io, serial_probe_port_async(path, shared), [&](std::exception_ptr error, ProbeOutcome value) {
      // Thrown from the handler, the exception passes through io.run() to the test instead of
      // leaving outcome without a value.
      if (error) std::rethrow_exception(error);
      outcome = std::move(value);
    });
    // Returns once the coroutine and its handler are done, so outcome has a value when it is
    // dereferenced below.
    io.run();
  }
  return {std::move(*outcome), std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)};
}

// What one form of the probe must deliver and how long it may take. The lower bound shows that a
// wait really happened, the upper one that it ended in time.
struct Expected {
  std::optional<std::string> response;  // nullopt: NoResponse; empty: Found, whatever it holds
  std::chrono::milliseconds at_least{0};
  // This default lies below the 300 ms default timeout. A case that gives just a response
  // therefore also claims that the terminator, and not the deadline, ended the read.
  std::chrono::milliseconds at_most{250};
};

// One scripted device and one set of options with two expectations, because the stream and the
// blocking port end a read without a terminator by different rules.
struct ProbeCase {
  const char* name;
  PeerScript peer;
  ProbeSettings settings;
  Expected async;
  Expected blocking;
};

class ProbeTable : public ::testing::TestWithParam<std::tuple<ProbeCase, Form>> {};

TEST_P(ProbeTable, Outcome) {
  const auto& [c, form] = GetParam();
  const Expected& expected = form == Form::Async ? c.async : c.blocking;
  PtyDevice pty;
  // The peer works on the pty and so is declared after it: on leaving the test it is destroyed
  // first, while the pty still exists.
  SerialPeer peer(pty, c.peer);
  const Timed result = probe(form, pty.path(), probe_options(c.settings));
  if (expected.response) {
    // Yields null for NoResponse and for Failed alike, so the assertion below stops the test
    // before the match is read.
    const Found* found = std::get_if<Found>(&result.outcome);
    ASSERT_NE(found, nullptr);
    // The answer of a device that keeps talking has no fixed length. Such cases give an empty
    // expected text and check just that a match was found, with its address and rate.
    if (!expected.response->empty()) {
      EXPECT_EQ(text_of(*found->match.response), *expected.response);
    }
    EXPECT_EQ(found->match.address, pty.path());
    // Holds because the cases that expect an answer have it at their last rate, for example 38400
    // in {9600, 19200, 38400}. A case answered at an earlier rate would need its own expectation.
    EXPECT_EQ(found->match.info.at("baud_rate"), std::to_string(c.settings.rates.back()));
  } else {
    EXPECT_TRUE(std::holds_alternative<NoResponse>(result.outcome));
  }
  // Timed-out attempts add up: two silent rates at 300 ms give 600 ms, and so does an answer at
  // the third rate after two silent ones.
  EXPECT_GE(result.elapsed, expected.at_least);
  EXPECT_LE(result.elapsed, expected.at_most);
}

// With a terminator both forms can stop as soon as the answer is whole, so most of these cases
// share one set of time bounds.
const ProbeSettings kTerminated{.terminator = "\r\n"};
// Large enough that the port cannot take the whole command while the device does not read. The
// write itself then blocks, and the attempt's timeout has to end it.
const ProbeSettings kLargeCommand{.command = std::string(64 * 1024, 'c') + "\n"};
// No terminator is set, so a device that keeps sending is read until the attempt's timeout, and
// only then is the filter applied to what came in.
const ProbeSettings kTalker{.filter = "$GP"};

// Takes the settings by value and returns the changed copy, so the shared constants can be the
// starting point of several cases.
ProbeSettings with(ProbeSettings settings, auto change) {
  change(settings);
  return settings;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Devices, ProbeTable,
    ::testing::Combine(
        ::testing::Values(
            ProbeCase{"AtOnceWithTerminator", {Device::AnswersAtOnce}, kTerminated, {"OK\r\n"}, {"OK\r\n"}},
            // Without a terminator the stream reads until its deadline, the blocking port until a
            // 50 ms pause.
            ProbeCase{"AtOnceWithoutTerminator", {Device::AnswersAtOnce}, {}, {"OK\r\n", 300ms, 550ms},
                      {"OK\r\n", 40ms, 250ms}},
            ProbeCase{"LateWithinTheTimeout",
                      {.device = Device::AnswersLate, .delay = 150ms},
                      kTerminated,
                      {"OK\r\n", 150ms, 400ms},
                      {"OK\r\n", 150ms, 400ms}},
            ProbeCase{"LateBeyondTheTimeout",
                      {.device = Device::AnswersLate, .delay = 700ms},
                      kTerminated,
                      {std::nullopt, 300ms, 550ms},
                      {std::nullopt, 300ms, 550ms}},
            ProbeCase{"ChunksWithTheTerminatorSplit", {Device::AnswersInChunks}, kTerminated, {"OK\r\n", 40ms, 250ms},
                      {"OK\r\n", 40ms, 250ms}},
            ProbeCase{"ChunksGatheredWhole", {Device::AnswersInChunks}, {}, {"OK\r\n", 300ms, 550ms},
                      {"OK\r\n", 90ms, 300ms}},
            ProbeCase{"OnlyAtTheThirdRate",
                      {.device = Device::AnswersAtRate, .rate = 38400},
                      with(kTerminated, [](auto& s) { s.rates = {9600, 19200, 38400}; }),
                      {"OK\r\n", 600ms, 900ms},
                      {"OK\r\n", 600ms, 900ms}},
            ProbeCase{"Silent",
                      {Device::Silent},
                      with(kTerminated, [](auto& s) { s.rates = {9600, 19200}; }),
                      {std::nullopt, 600ms, 900ms},
                      {std::nullopt, 600ms, 900ms}},
            // A rejected answer: the blocking port's later attempts wait 50 ms, the stream's the
            // full timeout.
            ProbeCase{"FilterRejectsAtEveryRate",
                      {Device::AnswersAtOnce},
                      with({}, [](auto& s) {
                        // With two rates the stream reads to both deadlines, 2 x 300 = 600 ms. The
                        // blocking port ends each read on a 50 ms pause, about 100 ms in all,
                        // hence its lower bound of 90 ms.
                        s.rates = {9600, 19200};
                        // Does not occur in "OK\r\n", so each answer is rejected. A rejection does
                        // not end the probe; it moves on to the next rate and reports NoResponse
                        // after the last.
                        s.filter = "NOPE";
                      }),
                      {std::nullopt, 600ms, 900ms},
                      {std::nullopt, 90ms, 400ms}},
            ProbeCase{"EmptyFilterNeverMatches", {Device::AnswersAtOnce},
                      with(kTerminated, [](auto& s) { s.filter = ""; }), {std::nullopt}, {std::nullopt}},
            ProbeCase{"FilterFound", {Device::AnswersInChunks},
                      with(kTerminated, [](auto& s) { s.filter = "K\r"; }), {"OK\r\n"}, {"OK\r\n"}},
            ProbeCase{"HangsUpPartWay", {Device::HangsUpPartWay}, kTerminated, {"PAR", 0ms, 250ms},
                      {"PAR", 0ms, 250ms}},
            // Mended bounds: a write the port never takes ends at the attempt's timeout.
            ProbeCase{"StopsOutputWithXoff", {Device::StopsOutput},
                      with(kLargeCommand, [](auto& s) { s.flow_control = "software"; }),
                      {std::nullopt, 300ms, 550ms}, {std::nullopt, 300ms, 550ms}},
            ProbeCase{"NeverReadsTheCommand", {Device::NeverReads}, kLargeCommand, {std::nullopt, 300ms, 550ms},
                      {std::nullopt, 300ms, 550ms}},
            // Devices that keep talking once written to: each attempt's answer is what came
            // within its timeout, so the filter is applied and the next rate tried in time.
            ProbeCase{"TalksEvery5ms", {.device = Device::Talks, .answer = "$GP\n", .delay = 5ms}, kTalker,
                      {"", 300ms, 550ms}, {"", 300ms, 550ms}},
            ProbeCase{"TalksEvery30ms", {.device = Device::Talks, .answer = "$GP\n", .delay = 30ms}, kTalker,
                      {"", 300ms, 550ms}, {"", 300ms, 550ms}},
            ProbeCase{"TalksMatchingOnlyAtTheSecondRate",
                      {.device = Device::Talks, .answer = "$GP\n", .delay = 5ms, .rate = 19200},
                      with(kTalker, [](auto& s) { s.rates = {9600, 19200}; }), {"", 600ms, 900ms},
                      {"", 600ms, 900ms}}),
        ::testing::Values(Form::Async, Form::Blocking)),
    [](const auto& info) {
      // Joins the case and the form, for example "Silent_Async". The form has to be in the name,
      // because GoogleTest needs distinct names within a suite.
      return std::string(std::get<0>(info.param).name) + "_" + form_name(std::get<1>(info.param));
    });
// clang-format on

class ProbeForms : public ::testing::TestWithParam<Form> {};

// A device that never pauses: either read ends at its attempt's deadline, the timeout after it
// began, with what arrived until then.
TEST_P(ProbeForms, TrickleWithoutPauseEndsAtTheDeadline) {
  PtyDevice pty;
  SerialPeer peer(pty, {.device = Device::Trickles});
  const Timed result = probe(GetParam(), pty.path(), probe_options({}));
  const Found* found = std::get_if<Found>(&result.outcome);
  ASSERT_NE(found, nullptr);
  const std::string answer = text_of(*found->match.response);
  // The number of bytes depends on timing, so the answer is compared with a run of 'x' of its own
  // length: nothing foreign may be mixed in.
  EXPECT_EQ(answer, std::string(answer.size(), 'x'));
  // Ten bytes show that the read went on gathering after the first ones arrived.
  EXPECT_GE(answer.size(), 10u);
  const auto deadline = 300ms;
  // A 50 ms pause ends the blocking read early, rightly, and a loaded machine can make one
  // between the trickle's bytes (the pty hands them over from a kernel worker): only the stream
  // must run to its deadline.
  if (GetParam() == Form::Async) {
    EXPECT_GE(result.elapsed, deadline);
  }
  // The 250 ms are slack for a loaded machine, the same margin that the table uses for a single
  // attempt.
  EXPECT_LE(result.elapsed, deadline + 250ms);
}

// Neither a pause nor a terminator ever comes here, so the size cap and the deadline are what can
// end the read. Whichever comes first, the bytes gathered so far still count as an answer.
TEST_P(ProbeForms, FloodEndsInBoundedTimeWithAtMostTheCap) {
  PtyDevice pty;
  SerialPeer peer(pty, {.device = Device::Floods});
  const Timed result = probe(GetParam(), pty.path(), probe_options({}));
  const Found* found = std::get_if<Found>(&result.outcome);
  ASSERT_NE(found, nullptr);
  EXPECT_LE(found->match.response->size(), kMaxResponseBytes);
  // More than one chunk proves that the read loop continued after a full buffer. Without this
  // check a probe that stopped after its first read would pass.
  EXPECT_GT(found->match.response->size(), kReadChunkBytes);
  EXPECT_LE(result.elapsed, 1600ms);
}

TEST_P(ProbeForms, MatchCarriesTheAnsweringRateAndTheLineSettings) {
  PtyDevice pty;
  SerialPeer peer(pty, {.device = Device::AnswersAtRate, .rate = 57600});
  // The answer comes at the second of three rates. The last entry repeats 9600, so a probe that
  // went on after the answer would show up as a third command.
  SerialProbeOptions options = probe_options(with(kTerminated, [](auto& s) { s.rates = {9600, 57600, 9600}; }));
  // These values differ from the defaults, so the match info must name each of them beside the
  // baud rate. A setting left at its default would be missing from the map.
  options.line = {.data_bits = 7, .parity = "even", .stop_bits = 2, .flow_control = "hardware"};
  const Timed result = probe(GetParam(), pty.path(), std::move(options));
  const Found* found = std::get_if<Found>(&result.outcome);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->match.transport, Transport::Serial);
  EXPECT_EQ(found->match.info, (InfoMap{{"baud_rate", "57600"},
                                        {"data_bits", "7"},
                                        {"parity", "even"},
                                        {"stop_bits", "2"},
                                        {"flow_control", "hardware"}}));
  // One command is written per attempted rate, in list order, and none after the answer.
  EXPECT_EQ(peer.command_rates(), (std::vector<std::uint32_t>{9600, 57600}));
}

TEST_P(ProbeForms, RefusedSettingsAndPortsFailWithoutWriting) {
  PtyDevice pty;
  SerialPeer peer(pty, {Device::AnswersAtOnce});
  SerialProbeOptions capital = probe_options(kTerminated);
  // The setting is matched case-sensitively: "odd" is a valid parity, "ODD" is refused as invalid
  // input before anything is written.
  capital.line.parity = "ODD";
  const Timed refused = probe(GetParam(), pty.path(), std::move(capital));
  ASSERT_TRUE(std::holds_alternative<Failed>(refused.outcome));
  EXPECT_EQ(std::get<Failed>(refused.outcome).error.kind, SerialPortErrorKind::InvalidInput);

  // A port that cannot be opened is reported as Failed and not as NoResponse, which is kept for
  // ports that gave no acceptable answer or were not tried.
  EXPECT_TRUE(std::holds_alternative<Failed>(probe(GetParam(), "/dev/zelkor-no-such-port", probe_options({})).outcome));

  // Held by another user: refused at once, not after any wait.
  platform::SerialPortSettings held_settings;
  held_settings.path = pty.path();
  held_settings.baud_rate = 9600;
  // Must stay in scope while the next probe runs: it is this open port that makes the probe's own
  // opening fail.
  auto held = platform::SerialPort::open(held_settings);
  ASSERT_TRUE(held);
  const Timed busy = probe(GetParam(), pty.path(), probe_options(kTerminated));
  EXPECT_TRUE(std::holds_alternative<Failed>(busy.outcome));
  // The attempt's timeout is 300 ms, so a result within 100 ms shows that the probe did not wait
  // for the port to become free.
  EXPECT_LT(busy.elapsed, 100ms);
  // Counted once at the end, so it covers the refused settings as well as the busy port.
  EXPECT_EQ(peer.commands(), 0u);
}

TEST_P(ProbeForms, CancelledTokenEndsBeforeAnyWrite) {
  PtyDevice pty;
  SerialPeer peer(pty, {Device::AnswersAtOnce});
  SerialProbeOptions options = probe_options(kTerminated);
  options.cancellation_token = make_cancel_flag();
  // Set before the probe starts. The outcome is NoResponse and not Failed, since a cancellation is
  // no fault of the port.
  options.cancellation_token->store(true);
  EXPECT_TRUE(std::holds_alternative<NoResponse>(probe(GetParam(), pty.path(), std::move(options)).outcome));
  EXPECT_FALSE(pty.exclusive());  // opened and closed again
  EXPECT_EQ(peer.commands(), 0u);
}

// Runs the tests above once per form and names them after it, so a failure shows which probe
// broke.
INSTANTIATE_TEST_SUITE_P(Forms, ProbeForms, ::testing::Values(Form::Async, Form::Blocking),
                         [](const auto& info) { return std::string(form_name(info.param)); });

// Covers a task that got its thread too late, for example behind a full pool: it must end quietly
// and leave the device alone.
TEST(BlockingProbe, StartedAfterItsDeadlineNeverOpensThePort) {
  PtyDevice pty;
  SerialPeer peer(pty, {Device::AnswersAtOnce});
  const SerialProbeOptions options = probe_options(kTerminated);
  // The deadline is the present moment, which has been reached by the time the probe compares it,
  // since the steady clock never runs backwards.
  EXPECT_TRUE(std::holds_alternative<NoResponse>(
      serial_probe_port_blocking(pty.path(), options, Clock::now(), *std::make_shared<RunPorts>())));
  EXPECT_EQ(peer.commands(), 0u);
}

// The task gets the timeout once per rate plus one second: 1 x 500 + 1000 = 1500 ms and 4 x 500 +
// 1000 = 3000 ms. A zero timeout leaves just the extra second.
TEST(ProbeTaskTimeout, CoversEveryRate) {
  EXPECT_EQ(probe_task_timeout(Duration::from_millis(500), 1), Duration::from_millis(1500));
  EXPECT_EQ(probe_task_timeout(Duration::from_millis(500), 4), Duration::from_millis(3000));
  EXPECT_EQ(probe_task_timeout(Duration{}, 3), Duration::from_seconds(1));
  // Three times this value does not fit in 64 bits. The result must stop at the largest duration,
  // because a wrapped product would give the task a far too short deadline.
  EXPECT_EQ(probe_task_timeout(Duration::from_seconds(UINT64_MAX / 2), 3), kMaxDuration);
}

}  // namespace
}  // namespace zelkor::serial
