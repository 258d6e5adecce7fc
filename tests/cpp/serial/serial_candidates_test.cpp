// The candidate filter on injected listings, and the list-only run that turns it into matches.

#include <gtest/gtest.h>

#include <asio.hpp>

#include <string>
#include <vector>

#include "error/zelkor_error.hpp"
#include "support/port_entry_text.hpp"
#include "serial/candidates.hpp"
#include "serial/list_only_run.hpp"

namespace zelkor::serial {
namespace {

using platform::BluetoothPort;
using platform::PciPort;
using platform::UnknownPort;
using platform::UsbPort;
using Names = std::vector<std::string>;

// The kind falls back to UnknownPort, so a case names a kind only where the Bluetooth rule or the
// setting of the test makes it matter.
SerialPortEntry port(std::string name, platform::SerialPortKind kind = UnknownPort{}) {
  return {std::move(name), std::move(kind)};
}

// Reduces a listing to its names in their order, so a comparison with the expected names also
// checks order and duplicates. The kind is not compared.
Names names_of(const std::vector<SerialPortEntry>& ports) {
  Names names;
  for (const SerialPortEntry& entry : ports) names.push_back(entry.port_name);
  return names;
}

// One row of the filter table. The listing goes in as it stands, and expected holds the names that
// must come back, in listing order.
struct FilterCase {
  const char* name;
  std::vector<SerialPortEntry> listing;
  bool include_bluetooth;
  // No value and an empty string are two different inputs: the first reaches the filter as a null
  // pointer, the second as a pointer to a text that is contained in any name.
  std::optional<std::string> port_filter;
  Names expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// FilterCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class CandidateFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(CandidateFilterTest, KeepsTheCandidatesInListingOrder) {
  const FilterCase& c = GetParam();
  // Points into the test parameter, which outlives the call. A null pointer means that no name
  // filter was given.
  const std::string* filter = c.port_filter ? &*c.port_filter : nullptr;
  EXPECT_EQ(names_of(filter_serial_candidates(c.listing, c.include_bluetooth, filter)), c.expected);
}

// Twins share what follows "cu." and "tty.", here "usbserial-10". While the call-out form (cu.) is
// in the listing, the dial-in form (tty.) is dropped, so this pair counts as one candidate.
const std::vector<SerialPortEntry> kAdapterTwins{port("/dev/cu.usbserial-10", UsbPort{0x0403, 0x6001}),
                                                 port("/dev/tty.usbserial-10", UsbPort{0x0403, 0x6001})};
// With Bluetooth left out both entries go. With Bluetooth asked for both pass that step, and the
// twin rule then leaves /dev/cu.Headset.
const std::vector<SerialPortEntry> kBluetoothTwins{port("/dev/cu.Headset", BluetoothPort{}),
                                                   port("/dev/tty.Headset", BluetoothPort{})};

// The first listing is taken by value, so the shared constants stay unchanged when the second is
// appended to the copy.
std::vector<SerialPortEntry> joined(std::vector<SerialPortEntry> a, const std::vector<SerialPortEntry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The cases pin the order of three steps: Bluetooth, twins, name filter. For "tty.usb" on the
// adapter pair, the twin rule first leaves /dev/cu.usbserial-10, which does not contain the text,
// so the result is empty; filtering first would have kept the dial-in form. Names such as
// /dev/ttyUSB0 have no dot after "tty" and take no part in the twin rule. A dial-in form without
// its partner stays, as /dev/tty.legacy does.
INSTANTIATE_TEST_SUITE_P(
    Listings, CandidateFilterTest,
    ::testing::Values(
        FilterCase{"dial_in_twin_dropped", kAdapterTwins, false, std::nullopt, {"/dev/cu.usbserial-10"}},
        FilterCase{"lone_dial_in_kept",
                   {port("/dev/tty.legacy"), port("/dev/cu.other")},
                   false,
                   std::nullopt,
                   {"/dev/tty.legacy", "/dev/cu.other"}},
        FilterCase{"bluetooth_left_out",
                   joined(kBluetoothTwins, kAdapterTwins),
                   false,
                   std::nullopt,
                   {"/dev/cu.usbserial-10"}},
        // Both forms of the Bluetooth device come back, reduced by the twin rule to one.
        FilterCase{"bluetooth_asked_for",
                   joined(kBluetoothTwins, kAdapterTwins),
                   true,
                   std::nullopt,
                   {"/dev/cu.Headset", "/dev/cu.usbserial-10"}},
        // The twin rule sees only what the Bluetooth filter kept: a lone dial-in twin stays.
        FilterCase{"twin_of_a_dropped_bluetooth_call_out",
                   {port("/dev/cu.Headset", BluetoothPort{}), port("/dev/tty.Headset")},
                   false,
                   std::nullopt,
                   {"/dev/tty.Headset"}},
        FilterCase{"filter_matches_a_substring", kAdapterTwins, false, "usbserial", {"/dev/cu.usbserial-10"}},
        FilterCase{"filter_is_case_sensitive", kAdapterTwins, false, "USBSERIAL", {}},
        FilterCase{"empty_filter_keeps_everything",
                   {port("/dev/ttyUSB0"), port("/dev/ttyS4", PciPort{})},
                   false,
                   "",
                   {"/dev/ttyUSB0", "/dev/ttyS4"}},
        // The dial-in form is gone before the filter looks.
        FilterCase{"filter_on_the_dropped_dial_in_form", kAdapterTwins, false, "tty.usb", {}},
        FilterCase{"empty_listing", {}, true, std::nullopt, {}},
        FilterCase{"equal_names_not_merged",
                   {port("/dev/ttyUSB0"), port("/dev/ttyS0"), port("/dev/ttyUSB0")},
                   false,
                   std::nullopt,
                   {"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyUSB0"}},
        FilterCase{"listing_order_kept_never_sorted",
                   {port("/dev/ttyUSB2"), port("/dev/cu.b"), port("/dev/ttyACM0"), port("/dev/tty.b"),
                    port("/dev/cu.a")},
                   false,
                   std::nullopt,
                   {"/dev/ttyUSB2", "/dev/cu.b", "/dev/ttyACM0", "/dev/cu.a"}},
        // "/dev/cu." alone has the empty rest, which makes "/dev/tty." alone its twin.
        FilterCase{"empty_suffixes_are_twins",
                   {port("/dev/cu."), port("/dev/tty."), port("/dev/tty")},
                   false,
                   std::nullopt,
                   {"/dev/cu.", "/dev/tty"}},
        FilterCase{"linux_names_untouched_by_the_twin_rule",
                   {port("/dev/ttyUSB0"), port("/dev/cu.x"), port("/dev/ttyS4"), port("/dev/rfcomm0", BluetoothPort{})},
                   true,
                   "tty",
                   {"/dev/ttyUSB0", "/dev/ttyS4"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Goes through serial_probe_options instead of filling the probe options by hand, so the tests
// also cover how the discovery settings are carried over. A null filter leaves port_filter without
// a value, which is not the same as an empty filter.
SerialProbeOptions list_options(bool include_bluetooth = false, const char* filter = nullptr) {
  SerialDiscovery discovery;
  discovery.include_bluetooth = include_bluetooth;
  if (filter != nullptr) discovery.port_filter = filter;
  return serial_probe_options(discovery);
}

// Drives the coroutine to its end on the calling thread. The sink and the facilities belong to the
// caller, and since io.run() returns after the coroutine has finished, they outlive it.
run::RunOutcome run(SerialProbeOptions options, const SerialRunFacilities& facilities,
                    const run::MatchSink& sink = run::MatchSink{}) {
  asio::io_context io;
  // Has no value until the completion handler runs, so a run that never completed cannot be taken
  // for an empty result.
  std::optional<run::RunOutcome> outcome;
  asio::co_spawn(io, list_only_run(std::move(options), sink, facilities),
                 [&](std::exception_ptr failure, run::RunOutcome r) {
                   // Rethrown inside the handler, the exception leaves io.run() and reaches the
                   // test, where GoogleTest reports it as a failure.
                   if (failure) std::rethrow_exception(failure);
                   outcome = std::move(r);
                 });
  io.run();
  // value() throws if the handler never stored an outcome, where a plain dereference would be
  // undefined.
  return std::move(outcome.value());
}

// The returned callable owns the ports and hands out a copy per call, so it does not depend on the
// argument's lifetime and can be asked more than once.
SerialRunFacilities listing(std::vector<SerialPortEntry> ports) {
  return {[ports = std::move(ports)] { return platform::SystemResult<std::vector<SerialPortEntry>>(ports); }};
}

TEST(ListOnlyRunTest, EveryCandidateIsASerialMatchWithoutResponseOrInfo) {
  // Three entries go in and two matches come out, because the twin rule drops
  // /dev/tty.usbserial-10. The list-only run therefore uses the same candidate rules as the filter
  // tests.
  const SerialRunFacilities facilities = listing(joined(kAdapterTwins, {port("/dev/ttyS4", PciPort{})}));
  run::RunOutcome outcome = run(list_options(), facilities);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(outcome->size(), 2u);
  // The whole match is compared: the response must have no value, not be an empty one, and the
  // info map must be empty, without even a baud rate.
  EXPECT_EQ((*outcome)[0], (DeviceMatch{Transport::Serial, "/dev/cu.usbserial-10", std::nullopt, {}}));
  EXPECT_EQ((*outcome)[1], (DeviceMatch{Transport::Serial, "/dev/ttyS4", std::nullopt, {}}));
}

TEST(ListOnlyRunTest, EveryMatchGoesToTheSinkInListingOrder) {
  const SerialRunFacilities facilities =
      listing({port("/dev/ttyUSB0", UsbPort{}), port("/dev/ttyS4", PciPort{}), port("/dev/ttyACM0", UsbPort{})});
  std::vector<DeviceMatch> sent;
  const run::MatchSink sink([&sent](DeviceMatch match) { sent.push_back(std::move(match)); });
  run::RunOutcome outcome = run(list_options(), facilities, sink);
  ASSERT_TRUE(outcome.has_value());
  // Compares complete matches, so the sink must get the same content in the same order as the
  // returned outcome.
  EXPECT_EQ(sent, *outcome);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].address, "/dev/ttyACM0");
}

// Preferred port, baud rates, parity and a token that is already set are given values that would
// change or stop a probe. The result must still depend on nothing but the Bluetooth switch and the
// name filter.
TEST(ListOnlyRunTest, ReadsOnlyTheListingOptions) {
  SerialDiscovery discovery;
  discovery.preferred_port = "/dev/ttyNOT-LISTED";
  discovery.baud_rates = {9600};
  discovery.parity = "ODD";
  discovery.include_bluetooth = true;
  // Of the three names, /dev/rfcomm0 lacks "USB" and is dropped. /dev/rfcommUSB contains it and
  // stays, but just because Bluetooth is included, so both listing options show in the result.
  discovery.port_filter = "USB";
  discovery.cancellation_token = make_cancel_flag();
  // Set before the run starts: a list-only run still returns its matches with a cancelled token.
  discovery.cancellation_token->store(true);
  const SerialRunFacilities facilities = listing(
      {port("/dev/rfcomm0", BluetoothPort{}), port("/dev/ttyUSB0", UsbPort{}), port("/dev/rfcommUSB", BluetoothPort{})});
  run::RunOutcome outcome = run(serial_probe_options(discovery), facilities);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(outcome->size(), 2u);
  EXPECT_EQ((*outcome)[0].address, "/dev/ttyUSB0");
  EXPECT_EQ((*outcome)[1].address, "/dev/rfcommUSB");
}

TEST(ListOnlyRunTest, AFailedListingIsASerialErrorWithADescriptionOfItsOwn) {
  const SerialRunFacilities facilities{[] {
    // ENOENT is error number 2, which gives the system text and the "os error 2" at the end of the
    // expected message.
    return platform::SystemResult<std::vector<SerialPortEntry>>(platform::fail(ENOENT));
  }};
  run::RunOutcome outcome = run(list_options(), facilities);
  ASSERT_FALSE(outcome.has_value());
  ASSERT_TRUE(std::holds_alternative<ZelkorError::Serial>(outcome.error().value));
  // The full text is compared, so the wording around the system error is fixed too. The injected
  // listing reads no directory; the path in the message comes from the code that reports the
  // failure.
  EXPECT_EQ(error_to_string(outcome.error()),
            "serial: cannot read the port list in /sys/class/tty: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zelkor::serial
