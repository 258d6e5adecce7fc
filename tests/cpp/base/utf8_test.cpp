#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace zelkor {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string r(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out.append(kFffd);
  return out;
}

struct RepairCase {
  const char* name;
  std::string_view bytes;
  std::string repaired;
};

void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

class TypesUtf8RepairTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(TypesUtf8RepairTest, ReplacesEachMaximalSubpart) {
  const RepairCase& c = GetParam();
  const std::string repaired = to_valid_utf8(c.bytes);
  EXPECT_EQ(repaired, c.repaired);
  EXPECT_TRUE(is_valid_utf8(repaired));
  EXPECT_EQ(is_valid_utf8(c.bytes), c.repaired == c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Valid, TypesUtf8RepairTest,
    ::testing::Values(RepairCase{"empty", "", ""}, RepairCase{"ascii", "/dev/cu.usbserial-1", "/dev/cu.usbserial-1"},
                      RepairCase{"nul", std::string_view("a\0b", 3), std::string("a\0b", 3)},
                      RepairCase{"two_byte_bounds", "\xC2\x80\xDF\xBF", "\xC2\x80\xDF\xBF"},
                      RepairCase{"three_byte_bounds", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
                                 "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
                      RepairCase{"four_byte_bounds", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                                 "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Invalid, TypesUtf8RepairTest,
    ::testing::Values(
        // A truncated sequence is one subpart however many of its bytes are there.
        RepairCase{"truncated_two", "a\xC3", "a" + r(1)}, RepairCase{"truncated_three", "\xE2\x82", r(1)},
        RepairCase{"truncated_four_then_ascii", "\xF0\x9F\x98z", r(1) + "z"},
        RepairCase{"truncated_before_lead", "\xE2\x82\xC3\xA9", r(1) + "\xC3\xA9"},
        // Overlongs: C0/C1 are never leads; E0 and F0 refuse their low second bytes.
        RepairCase{"overlong_two", "\xC0\xAF", r(2)}, RepairCase{"overlong_c1", "\xC1\xBF", r(2)},
        RepairCase{"overlong_three", "\xE0\x80\xAF", r(3)}, RepairCase{"overlong_four", "\xF0\x8F\xBF\xBF", r(4)},
        // Surrogates: ED A0..BF is refused at the second byte.
        RepairCase{"surrogate_high", "\xED\xA0\x80", r(3)}, RepairCase{"surrogate_low", "\xED\xBF\xBF", r(3)},
        RepairCase{"surrogate_pair", "\xED\xA0\xBD\xED\xB8\x80", r(6)},
        // Past U+10FFFF: F4 90.. and F5..FF.
        RepairCase{"above_max_f4", "\xF4\x90\x80\x80", r(4)}, RepairCase{"lead_f5", "\xF5\x80\x80\x80", r(4)},
        RepairCase{"lead_ff", "\xFF", r(1)},
        // Lone continuation bytes each count alone.
        RepairCase{"lone_continuation", "\x80", r(1)}, RepairCase{"continuations", "a\x80\xBF\x80z", "a" + r(3) + "z"},
        RepairCase{"extra_continuation", "\xC3\xA9\xA9", "\xC3\xA9" + r(1)},
        // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
        RepairCase{"unicode_example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                   "a" + r(3) + "b" + r(1) + "c" + r(2) + "d"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TypesUtf8DecodeTest, DecodesCodePointsOfEveryLength) {
  struct Case {
    std::string_view bytes;
    char32_t code_point;
  };
  for (const Case& c : {Case{"A", U'A'}, Case{"\xC3\xA9", U'\u00E9'}, Case{"\xE4\xB8\xAD", U'\u4E2D'},
                        Case{"\xF0\x9F\x98\x80", U'\U0001F600'}, Case{"\xF4\x8F\xBF\xBF", U'\U0010FFFF'}}) {
    const Utf8Step step = decode_utf8_step(c.bytes);
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.code_point, c.code_point);
    EXPECT_EQ(step.length, c.bytes.size());
  }
}

}  // namespace
}  // namespace zelkor
