// The run options of a serial run, their check, and the open request built from them.

#include <gtest/gtest.h>

#include "serial/port_settings.hpp"
#include "serial/probe_options.hpp"

namespace zelkor::serial {
namespace {

using platform::DataBits;
using platform::FlowControl;
using platform::Parity;
using platform::StopBits;

// One row of the table below: the four line options handed to serial_port_settings, then what must
// come back. The rows are filled by position, so the order of the members must stay as it is. The
// wanted members default to eight data bits, no parity, one stop bit and no flow control, so
// {"defaults"} needs only a name. When `error` is set the wanted members are not read.
struct SettingsCase {
  const char* name;
  std::optional<std::uint8_t> data_bits;
  std::optional<std::string> parity;
  std::optional<std::uint8_t> stop_bits;
  std::optional<std::string> flow_control;
  // The error text, or the members of the record.
  std::optional<std::string> error;
  DataBits want_data_bits = DataBits::Eight;
  Parity want_parity = Parity::None;
  StopBits want_stop_bits = StopBits::One;
  FlowControl want_flow_control = FlowControl::None;
};

// gtest finds this through the argument's namespace, so it must stay beside SettingsCase. A
// failing row then prints its name instead of its raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

// These four texts are compared in full with the error's description, so a change of wording must
// be made on both sides.
constexpr const char* kDataBits = "invalid data bits: must be 5, 6, 7, or 8";
constexpr const char* kParity = "invalid parity: must be 'none', 'even', or 'odd'";
constexpr const char* kStopBits = "invalid stop bits: must be 1 or 2";
constexpr const char* kFlow = "invalid flow control: must be 'none', 'hardware', or 'software'";

class PortSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

// Runs once for each row. A refusal must match in both kind and text. A success is compared as a
// whole record, so a member that this test does not set must also hold its default.
TEST_P(PortSettingsTest, BuildsTheRecordOrRefusesWithTheFirstFailure) {
  const SettingsCase& c = GetParam();
  auto settings = serial_port_settings("/dev/ttyUSB0", 115200, {c.data_bits, c.parity, c.stop_bits, c.flow_control});
  if (c.error) {
    // An assertion, not an expectation: error() may only be read when the result holds no value.
    ASSERT_FALSE(settings.has_value());
    EXPECT_EQ(settings.error(), (SerialPortError{SerialPortErrorKind::InvalidInput, *c.error}));
    return;
  }
  // The streamed text is evaluated only when the assertion fails, so error() is not touched on
  // success.
  ASSERT_TRUE(settings.has_value()) << settings.error().description;
  platform::SerialPortSettings expected;
  expected.path = "/dev/ttyUSB0";
  expected.baud_rate = 115200;
  expected.data_bits = c.want_data_bits;
  expected.parity = c.want_parity;
  expected.stop_bits = c.want_stop_bits;
  expected.flow_control = c.want_flow_control;
  EXPECT_EQ(*settings, expected);
}

// The last three rows carry more than one bad value and fix the order of the checks: data bits,
// parity, stop bits, flow control. With parity "bad", stop bits 3 and flow "bad", only the parity
// text may come back. The words are matched exactly, so "Odd" and " odd" are refused, and ""
// counts as a given, invalid parity. The row names become test names, so they must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, PortSettingsTest,
    ::testing::Values(
        SettingsCase{"defaults"},
        SettingsCase{"defaults_given_explicitly", 8, "none", 1, "none"},
        SettingsCase{"five_odd_two_software", 5, "odd", 2, "software", std::nullopt, DataBits::Five, Parity::Odd,
                     StopBits::Two, FlowControl::Software},
        SettingsCase{"six_even_hardware", 6, "even", std::nullopt, "hardware", std::nullopt, DataBits::Six,
                     Parity::Even, StopBits::One, FlowControl::Hardware},
        SettingsCase{"seven", 7, std::nullopt, std::nullopt, std::nullopt, std::nullopt, DataBits::Seven},
        SettingsCase{"data_bits_4", 4, std::nullopt, std::nullopt, std::nullopt, kDataBits},
        SettingsCase{"data_bits_9", 9, std::nullopt, std::nullopt, std::nullopt, kDataBits},
        SettingsCase{"data_bits_0", 0, std::nullopt, std::nullopt, std::nullopt, kDataBits},
        SettingsCase{"parity_capitalised", std::nullopt, "Odd", std::nullopt, std::nullopt, kParity},
        SettingsCase{"parity_in_capitals", std::nullopt, "ODD", std::nullopt, std::nullopt, kParity},
        SettingsCase{"parity_leading_space", std::nullopt, " odd", std::nullopt, std::nullopt, kParity},
        SettingsCase{"parity_empty", std::nullopt, "", std::nullopt, std::nullopt, kParity},
        SettingsCase{"stop_bits_0", std::nullopt, std::nullopt, 0, std::nullopt, kStopBits},
        SettingsCase{"stop_bits_3", std::nullopt, std::nullopt, 3, std::nullopt, kStopBits},
        SettingsCase{"flow_capitalised", std::nullopt, std::nullopt, std::nullopt, "Hardware", kFlow},
        SettingsCase{"flow_other_word", std::nullopt, std::nullopt, std::nullopt, "rts", kFlow},
        SettingsCase{"data_bits_wins_over_parity", 9, "bad", std::nullopt, std::nullopt, kDataBits},
        SettingsCase{"parity_wins_over_stop_bits", std::nullopt, "bad", 3, "bad", kParity},
        SettingsCase{"stop_bits_wins_over_flow", 8, "even", 3, "bad", kStopBits}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows above are registered under the prefix Options/, so this plain test can share their
// suite name. An empty path and a rate of 0 must pass, since only the line options are checked at
// this stage.
TEST(PortSettingsTest, TakesPathAndRateAsGiven) {
  auto settings = serial_port_settings("", 0, {});
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->path, "");
  EXPECT_EQ(settings->baud_rate, 0u);
  EXPECT_EQ(settings->timeout, Duration{});
}

// Takes one discovery through four states: nothing set, a command alone, a command with a rate,
// and nothing set again. Only the second may give an error.
TEST(SerialRunOptionsTest, AProbeCommandNeedsABaudRate) {
  SerialDiscovery discovery;
  EXPECT_EQ(serial_run_option_error(discovery), std::nullopt);
  // An empty command still counts as set, because the presence of the optional decides and not its
  // length.
  discovery.probe_command = Bytes{};
  EXPECT_EQ(serial_run_option_error(discovery), "baud_rates is required when probe_command is set");
  discovery.baud_rates = {9600};
  EXPECT_EQ(serial_run_option_error(discovery), std::nullopt);
  discovery.probe_command.reset();
  discovery.baud_rates.clear();
  EXPECT_EQ(serial_run_option_error(discovery), std::nullopt);
}

// Sets nearly every member to a value that differs from its default, so a dropped or swapped copy
// shows. The port filter and the response filter stay unset to prove that absence is carried over
// too.
TEST(SerialRunOptionsTest, CopiesEveryFieldKeepingAbsentAndEmptyApart) {
  SerialDiscovery d;
  d.probe_command = Bytes{};
  d.baud_rates = {9600, 250000};
  d.timeout_ms = 1500;
  d.preferred_port = "/dev/ttyUSB0";
  d.preferred_retry = 3;
  // The largest 64-bit count of milliseconds. It must split into 18446744073709551 seconds and 615
  // milliseconds, which is 615'000'000 ns; turning the whole count into nanoseconds first would
  // overflow.
  d.preferred_retry_delay_ms = 18446744073709551615u;
  d.include_bluetooth = true;
  d.data_bits = 7;
  // Copied as it is and not refused here; the `parity_empty` row shows that serial_port_settings
  // rejects it later.
  d.parity = "";
  d.stop_bits = 2;
  d.flow_control = "software";
  d.response_terminator = Bytes{'\r', '\n'};
  d.cancellation_token = make_cancel_flag();

  const SerialProbeOptions o = serial_probe_options(d);
  // 1500 ms is one second and a rest of 500 ms, held as nanoseconds.
  EXPECT_EQ(o.timeout, (Duration{1, 500'000'000}));
  EXPECT_EQ(o.preferred_retry_delay, (Duration{18446744073709551, 615'000'000}));
  ASSERT_TRUE(o.probe_command.has_value());
  EXPECT_TRUE(o.probe_command->empty());
  EXPECT_EQ(o.baud_rates, (std::vector<std::uint32_t>{9600, 250000}));
  EXPECT_EQ(o.preferred_port, "/dev/ttyUSB0");
  EXPECT_EQ(o.preferred_retry, 3u);
  EXPECT_TRUE(o.include_bluetooth);
  EXPECT_EQ(o.line.data_bits, 7);
  EXPECT_EQ(o.line.parity, "");
  EXPECT_EQ(o.line.stop_bits, 2);
  EXPECT_EQ(o.line.flow_control, "software");
  EXPECT_EQ(o.port_filter, std::nullopt);
  EXPECT_EQ(o.response_terminator, (Bytes{'\r', '\n'}));
  EXPECT_EQ(o.response_filter, std::nullopt);
  // One flag, shared: a cancel through the instance's token is seen by the run.
  EXPECT_EQ(o.cancellation_token, d.cancellation_token);

  // The run's copies are its own: changing the instance afterwards does not reach them.
  d.baud_rates.push_back(1);
  // Grows the vector inside the optional, so an options object that shared its storage would no
  // longer be empty below.
  d.probe_command->push_back('x');
  EXPECT_EQ(o.baud_rates.size(), 2u);
  EXPECT_TRUE(o.probe_command->empty());

  // An explicit timeout of 0 must come out as a zero duration, and a command that was never set
  // must stay absent instead of turning into an empty one.
  const SerialProbeOptions zero = serial_probe_options(SerialDiscovery{.timeout_ms = 0});
  EXPECT_EQ(zero.timeout, Duration{});
  EXPECT_EQ(zero.probe_command, std::nullopt);
  EXPECT_TRUE(zero.baud_rates.empty());
}

TEST(SerialPortErrorTest, KindsFollowTheSystemError) {
  // Wraps a raw errno in the system category, the form in which failed system calls are reported.
  const auto kind = [](int error) { return serial_port_error({error, std::system_category()}).kind; };
  EXPECT_EQ(kind(ENOENT), SerialPortErrorKind::NoDevice);
  // ENOTTY means the opened path is not a terminal, so it is grouped with a missing device.
  EXPECT_EQ(kind(ENOTTY), SerialPortErrorKind::NoDevice);
  EXPECT_EQ(kind(EINVAL), SerialPortErrorKind::InvalidInput);
  EXPECT_EQ(kind(ETIMEDOUT), SerialPortErrorKind::TimedOut);
  // EBUSY has no kind of its own and falls to Io; its description still tells the cause.
  EXPECT_EQ(kind(EBUSY), SerialPortErrorKind::Io);
  // Both the wording and the number 16 are those of Linux.
  EXPECT_EQ(serial_port_error({EBUSY, std::system_category()}).description, "Device or resource busy (os error 16)");
}

}  // namespace
}  // namespace zelkor::serial
