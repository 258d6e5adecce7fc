/*
 * Checks the steps between received bytes and a finished serial match without a port or a clock.
 * Chunks go into a ResponseCollector until it reports the answer as complete, a filter decides
 * whether the answer counts, and the match is built with an info map of the line settings. The
 * steps are tested apart, with bytes passed in by hand, so the rules on terminators, size cap,
 * filters and defaults can be pinned exactly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "serial/serial_match.hpp"
#include "serial/serial_response.hpp"

namespace zelkor::serial {
namespace {

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct CollectCase {
  const char* name;
  std::optional<std::string> terminator;
  std::vector<std::string> chunks;
  std::size_t complete_after;  // chunks appended when the answer is complete; 0: never
};

class ResponseCollectorTable : public ::testing::TestWithParam<CollectCase> {};

TEST_P(ResponseCollectorTable, EndsOnTheTerminatorOfTheWholeAnswer) {
  const CollectCase& c = GetParam();
  // The collector gets a pointer to these bytes, so they are declared before it and live longer.
  const std::optional<Bytes> terminator = c.terminator ? std::optional(bytes(*c.terminator)) : std::nullopt;
  ResponseCollector collector(terminator ? &*terminator : nullptr);
  std::string all;
  std::size_t ended_at = 0;
  for (std::size_t i = 0; i < c.chunks.size(); ++i) {
    all += c.chunks[i];
    const Bytes chunk = bytes(c.chunks[i]);
    // The append stands first in the condition, so later chunks are still added after the end was
    // seen. Counting from one leaves 0 free to mean never.
    if (collector.append(chunk) && ended_at == 0) ended_at = i + 1;
  }
  EXPECT_EQ(ended_at, c.complete_after);
  // Nothing is cut off: with an empty terminator "x" completes the answer, yet the later "y" is
  // returned as well.
  EXPECT_EQ(collector.take(), bytes(all));
}

// The terminator must be the end of everything gathered so far, not of one chunk. "OK\r" followed
// by "\n" ends at the second chunk, while "OK\r\nmore" contains the terminator but does not end
// with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseCollectorTable,
    ::testing::Values(CollectCase{"WholeAnswerInOneChunk", "\r\n", {"OK\r\n"}, 1},
                      CollectCase{"TerminatorSplitOverTwoReads", "\r\n", {"OK\r", "\n"}, 2},
                      CollectCase{"TerminatorInsideAChunkDoesNotEnd", "\r\n", {"OK\r\nmore"}, 0},
                      CollectCase{"TerminatorThenMoreThenTerminator", "\r\n", {"A\r\nB", "\r\n"}, 2},
                      CollectCase{"EmptyTerminatorEndsAtTheFirstChunk", "", {"x", "y"}, 1},
                      CollectCase{"TerminatorLongerThanTheAnswerSoFar", "END!", {"E", "ND", "!"}, 3},
                      CollectCase{"NoTerminatorNeverEnds", std::nullopt, {"OK\r\n", "more"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResponseCollector, StopsGrowingAtTheCap) {
  ResponseCollector collector(nullptr);
  const Bytes chunk(kReadChunkBytes, 'x');
  std::size_t reads = 0;
  while (!collector.complete()) {
    // The room stays one full chunk until the cap, so the cap must be a whole multiple of the
    // chunk size for this loop to hold.
    ASSERT_EQ(collector.room(), kReadChunkBytes);
    collector.append(chunk);
    ++reads;
  }
  EXPECT_EQ(reads, kMaxResponseBytes / kReadChunkBytes);
  EXPECT_EQ(collector.room(), 0u);
  // A full collector reports completion again and drops the chunk, so the size checked next is
  // unchanged.
  EXPECT_TRUE(collector.append(chunk));
  EXPECT_EQ(collector.bytes().size(), kMaxResponseBytes);
}

TEST(ResponseAccepted, FilterTable) {
  const Bytes ok = bytes("OK\r\n");
  // Empty but present, unlike a null filter: it matches nothing.
  const Bytes empty_filter;
  const Bytes k = bytes("K\r"), longer = bytes("OK\r\n!"), absent = bytes("ERR");
  EXPECT_TRUE(response_accepted(ok, nullptr));
  EXPECT_FALSE(response_accepted(Bytes{}, nullptr));
  EXPECT_TRUE(response_accepted(ok, &k));
  EXPECT_TRUE(response_accepted(ok, &ok));
  EXPECT_FALSE(response_accepted(ok, &longer));
  EXPECT_FALSE(response_accepted(ok, &absent));
  EXPECT_FALSE(response_accepted(ok, &empty_filter));
}

// The defaults are 8 data bits, no parity, 1 stop bit and no flow control. Stating them gives the
// same map as leaving them out, and the baud rate is named even when it is 0.
TEST(SerialMatchInfo, NamesOnlyWhatDiffersFromTheDefaults) {
  EXPECT_EQ(serial_match_info(115200, {}), (InfoMap{{"baud_rate", "115200"}}));
  EXPECT_EQ(serial_match_info(9600, {.data_bits = 8, .parity = "none", .stop_bits = 1, .flow_control = "none"}),
            (InfoMap{{"baud_rate", "9600"}}));
  EXPECT_EQ(serial_match_info(0, {}), (InfoMap{{"baud_rate", "0"}}));
  // The largest 32-bit value must be printed unsigned.
  EXPECT_EQ(serial_match_info(4294967295u, {}), (InfoMap{{"baud_rate", "4294967295"}}));
  EXPECT_EQ(serial_match_info(19200, {.data_bits = 7, .parity = "even", .stop_bits = 2, .flow_control = "hardware"}),
            (InfoMap{{"baud_rate", "19200"},
                     {"data_bits", "7"},
                     {"parity", "even"},
                     {"stop_bits", "2"},
                     {"flow_control", "hardware"}}));
  EXPECT_EQ(serial_match_info(300, {.data_bits = 5, .parity = "odd", .flow_control = "software"}),
            (InfoMap{{"baud_rate", "300"}, {"data_bits", "5"}, {"parity", "odd"}, {"flow_control", "software"}}));
}

// The terminator stays part of the stored response; "\r\n" is not trimmed.
TEST(SerialMatch, CarriesThePathAndEveryByteOfTheAnswer) {
  const DeviceMatch match = make_serial_match("/dev/tty.usbserial-10", bytes("OK\r\n"), 57600, {.stop_bits = 2});
  EXPECT_EQ(match.transport, Transport::Serial);
  EXPECT_EQ(match.address, "/dev/tty.usbserial-10");
  EXPECT_EQ(match.response, bytes("OK\r\n"));
  EXPECT_EQ(match.info, (InfoMap{{"baud_rate", "57600"}, {"stop_bits", "2"}}));
}

}  // namespace
}  // namespace zelkor::serial
