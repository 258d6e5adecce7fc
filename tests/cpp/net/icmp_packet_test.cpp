// The echo request we send and the reply parser, which reads untrusted bytes.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "support/icmp_datagram.hpp"
#include "net/icmp_packet.hpp"

namespace zelkor::net {
namespace {

using testing::IcmpDatagram;

struct ChecksumCase {
  std::vector<std::uint8_t> bytes;
  std::uint16_t checksum;
};

class IcmpChecksumTest : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(IcmpChecksumTest, IsTheComplementOfTheFoldedSum) {
  EXPECT_EQ(internet_checksum(GetParam().bytes), GetParam().checksum);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IcmpChecksumTest,
    ::testing::Values(ChecksumCase{{}, 0xffff},
                      // RFC 1071's worked example: the sum is 0xddf2.
                      ChecksumCase{{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x220d},
                      // An odd last byte counts as the high byte of a word.
                      ChecksumCase{{0x00, 0x01, 0xf2}, static_cast<std::uint16_t>(~0xf201)},
                      // Carries fold back in more than once: 0xffff * 3 = 0x2fffd.
                      ChecksumCase{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 0x0000}));

struct RequestCase {
  std::uint16_t identifier;
  std::uint16_t sequence;
  std::array<std::uint8_t, 8> bytes;
};

class IcmpEchoRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(IcmpEchoRequestTest, HasTypeCodeChecksumIdentifierAndSequenceBigEndian) {
  const auto request = echo_request(GetParam().identifier, GetParam().sequence);
  EXPECT_EQ(request, GetParam().bytes);
  // A receiver summing the whole message, checksum included, gets zero.
  EXPECT_EQ(internet_checksum(request), 0);
}

// Checksum = ~fold(0x0800 + identifier + sequence).
INSTANTIATE_TEST_SUITE_P(
    Cases, IcmpEchoRequestTest,
    ::testing::Values(RequestCase{0x1234, 0x0001, {8, 0, 0xe5, 0xca, 0x12, 0x34, 0x00, 0x01}},
                      RequestCase{0x0000, 0x0000, {8, 0, 0xf7, 0xff, 0x00, 0x00, 0x00, 0x00}},
                      // 0x0800 + 0xffff + 0xffff = 0x207fe folds to 0x0800.
                      RequestCase{0xffff, 0xffff, {8, 0, 0xf7, 0xff, 0xff, 0xff, 0xff, 0xff}},
                      RequestCase{0xf800, 0x0000, {8, 0, 0xff, 0xfe, 0xf8, 0x00, 0x00, 0x00}}));

struct ReplyCase {
  const char* name;
  IcmpDatagram datagram;
  std::optional<EchoReply> reply;
};

const EchoReply kReply{Ipv4Address::from_bytes({198, 18, 5, 7}), 0x1234, 7};

class IcmpReplyParseTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(IcmpReplyParseTest, ReadsOnlyWellFormedEchoReplies) {
  const std::vector<std::uint8_t> bytes = GetParam().datagram.bytes();
  EXPECT_EQ(parse_icmp_echo_reply(bytes), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IcmpReplyParseTest,
    ::testing::Values(
        ReplyCase{"Plain", {}, kReply},
        ReplyCase{"LoopbackSourceIsKept",
                  {.source = {127, 0, 0, 9}},
                  EchoReply{Ipv4Address::from_bytes({127, 0, 0, 9}), 0x1234, 7}},
        ReplyCase{"CodeIsNotRead", {.code = 9}, kReply},
        ReplyCase{"HeaderWithOptions", {.header_words = 6}, kReply},
        ReplyCase{"LongestHeader", {.header_words = 15}, kReply},
        ReplyCase{"CutAfterTheIcmpHeader", {.total_length = 1500}, kReply},
        ReplyCase{"OtherIdentifierAndSequenceAreReported",
                  {.identifier = 0xbeef, .sequence = 0xffff},
                  EchoReply{kReply.source, 0xbeef, 0xffff}},
        ReplyCase{"Ipv6Version", {.version = 6}, std::nullopt},
        ReplyCase{"HeaderLengthBelowMinimum", {.header_words = 4}, std::nullopt},
        ReplyCase{"HeaderLengthZero", {.header_words = 0}, std::nullopt},
        ReplyCase{"HeaderLengthPastTheDatagram", {.header_words = 15, .kept = 28}, std::nullopt},
        ReplyCase{"IcmpHeaderCutShort", {.kept = 27}, std::nullopt},
        ReplyCase{"OptionsAndIcmpHeaderCutShort", {.header_words = 6, .kept = 31}, std::nullopt},
        ReplyCase{"IpHeaderOnly", {.kept = 20}, std::nullopt},
        ReplyCase{"ShorterThanAnyHeader", {.kept = 19}, std::nullopt},
        ReplyCase{"Empty", {.kept = 0}, std::nullopt},
        ReplyCase{"TotalLengthShorterThanTheHeaders", {.total_length = 27}, std::nullopt},
        ReplyCase{"OptionsTotalLengthShorterThanTheHeaders", {.header_words = 6, .total_length = 28}, std::nullopt},
        ReplyCase{"NotIcmp", {.protocol = 6}, std::nullopt},
        ReplyCase{"EchoRequest", {.type = 8}, std::nullopt},
        ReplyCase{"DestinationUnreachable", {.type = 3, .code = 1}, std::nullopt}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// Every prefix too short for the header the IHL announces is refused; the exact-size buffers
// let the sanitizers see any read past the end.
TEST(IcmpReplyParseTruncationTest, EveryTooShortPrefixIsRefused) {
  for (std::uint8_t words = 5; words <= 15; ++words) {
    const std::vector<std::uint8_t> whole = IcmpDatagram{.header_words = words}.bytes();
    ASSERT_TRUE(parse_icmp_echo_reply(whole).has_value()) << int{words};
    for (std::size_t size = 0; size < whole.size(); ++size) {
      const std::vector<std::uint8_t> prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_FALSE(parse_icmp_echo_reply(prefix).has_value()) << int{words} << " words, " << size << " bytes";
    }
  }
}

}  // namespace
}  // namespace zelkor::net
