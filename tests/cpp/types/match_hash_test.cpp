#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "types/match_hash.hpp"

namespace zelkor {
namespace {

// Messages 00 01 02 ... of a given length, as the SipHash reference vectors use.
std::array<std::uint8_t, 64> counting_bytes() {
  std::array<std::uint8_t, 64> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

TEST(TypesSipHashTest, MatchesTheReferenceVectorsOfSipHash24) {
  // Key 00..0f; the published 64-bit outputs, read little-endian. Lengths cover an empty
  // message, a lone tail byte, a whole word and many words with a tail.
  constexpr std::uint64_t k0 = 0x0706050403020100, k1 = 0x0f0e0d0c0b0a0908;
  const auto bytes = counting_bytes();
  struct Case {
    std::size_t length;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{0, 0x726fdb47dd0e0e31}, Case{1, 0x74f839c593dc67fd}, Case{15, 0xa129ca6149be45e5},
                        Case{63, 0x958a324ceb064572}}) {
    EXPECT_EQ(siphash(std::span(bytes.data(), c.length), k0, k1, 2, 4), c.hash) << "length " << c.length;
  }
}

TEST(TypesSipHashTest, MatchesCPythonsSipHash13WithTheZeroKey) {
  // CPython hashes bytes with SipHash-1-3; PYTHONHASHSEED=0 gives the key 0, 0. Values from
  // hash(bytes(range(n))), whose -1 rule never bites here. Every tail length from 1 to 7 and
  // word boundaries are covered.
  const auto bytes = counting_bytes();
  struct Case {
    std::size_t length;
    std::int64_t hash;
  };
  for (const Case& c : {Case{1, 7541581120933061747}, Case{7, 3389392686435873370}, Case{8, -1525574692105212182},
                        Case{9, 8471974163824919394}, Case{15, -932606700130547222},
                        Case{16, -8542738587087157833}, Case{17, 5225236159122152477},
                        Case{63, 4061470857350050649}}) {
    EXPECT_EQ(static_cast<std::int64_t>(siphash13(std::span(bytes.data(), c.length), 0, 0)), c.hash)
        << "length " << c.length;
  }
}

struct MatchHashCase {
  const char* name;
  DeviceMatch match;
  std::int64_t hash;
};

void PrintTo(const MatchHashCase& c, std::ostream* os) { *os << c.name; }

class TypesDeviceMatchHashTest : public ::testing::TestWithParam<MatchHashCase> {};

TEST_P(TypesDeviceMatchHashTest, IsTheFixedKeyHashOfTheStream) {
  EXPECT_EQ(device_match_hash(GetParam().match), GetParam().hash);
}

// The published hash values are those of these exact address texts; nothing is sent to them.
INSTANTIATE_TEST_SUITE_P(
    Examples, TypesDeviceMatchHashTest,
    ::testing::Values(
        MatchHashCase{"tcp_no_response", {Transport::Tcp, "10.0.0.5:80", std::nullopt, {}}, 8572554414207841321},
        // An empty response is present: it hashes differently from an absent one.
        MatchHashCase{"tcp_empty_response", {Transport::Tcp, "10.0.0.5:80", Bytes{}, {}}, 2832075624149440476},
        MatchHashCase{"serial_with_info",
                      {Transport::Serial, "/dev/cu.usbserial-1", Bytes{79, 75}, {{"baud_rate", "9600"}}},
                      2981380863749027226},
        // info takes no part.
        MatchHashCase{"serial_without_info",
                      {Transport::Serial, "/dev/cu.usbserial-1", Bytes{79, 75}, {}},
                      2981380863749027226}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TypesDeviceMatchHashFieldsTest, EveryHashedFieldChangesTheHash) {
  const DeviceMatch base{Transport::Tcp, "h:1", Bytes{1, 2}, {}};
  const std::int64_t hash = device_match_hash(base);
  DeviceMatch other = base;
  other.transport = Transport::Usb;
  EXPECT_NE(device_match_hash(other), hash);
  other = base;
  other.address = "h:2";
  EXPECT_NE(device_match_hash(other), hash);
  other = base;
  other.response = Bytes{1, 3};
  EXPECT_NE(device_match_hash(other), hash);
  // The 0xFF after the address and the length before the bytes keep the field borders apart.
  const DeviceMatch left{Transport::Tcp, "a", Bytes{}, {}};
  const DeviceMatch moved{Transport::Tcp, "", Bytes{'a'}, {}};
  EXPECT_NE(device_match_hash(left), device_match_hash(moved));
}

}  // namespace
}  // namespace zelkor
