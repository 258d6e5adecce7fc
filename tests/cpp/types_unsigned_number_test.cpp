/*
 * Checks parse_unsigned, which turns a whole text into a number of a given bit width and radix or
 * gives nothing. The tables separate texts that are refused for their form, texts that are
 * accepted and values around the limit of each width. Bad text is an ordinary empty result, while
 * an unsupported width or radix is an exception.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string_view>

#include "base/unsigned_number.hpp"

namespace zelkor {
namespace {

struct NumberCase {
  // A view does not own its text, which works here because the cases point at string literals that
  // live for the whole program.
  std::string_view text;
  unsigned bits;
  unsigned radix;
  std::optional<std::uint64_t> value;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << "\"" << c.text << "\" bits " << c.bits << " radix " << c.radix;
}

class TypesUnsignedNumberTest : public ::testing::TestWithParam<NumberCase> {};

// The limit must be checked before the value can overflow: 18446744073709551620 is 2^64 + 4, so a
// parser that wrapped would return 4 at 64 bits instead of nothing.
TEST_P(TypesUnsignedNumberTest, FollowsTheRule) {
  const NumberCase& c = GetParam();
  EXPECT_EQ(parse_unsigned(c.text, c.bits, c.radix), c.value);
}

constexpr std::optional<std::uint64_t> kNone = std::nullopt;

// A single leading plus is allowed but needs digits after it. A minus is refused even in "-0",
// whose value would fit. Radix 16 takes bare digits, so a caller must strip "0x" first. The last
// text is given its length so that the NUL after the 1 is part of the input.
INSTANTIATE_TEST_SUITE_P(
    Refused, TypesUnsignedNumberTest,
    ::testing::Values(NumberCase{"", 32, 10, kNone}, NumberCase{"+", 32, 10, kNone}, NumberCase{"-", 32, 10, kNone},
                      NumberCase{"-0", 32, 10, kNone}, NumberCase{"-1", 64, 10, kNone},
                      NumberCase{"++1", 32, 10, kNone}, NumberCase{"+-1", 32, 10, kNone},
                      NumberCase{" 1", 32, 10, kNone}, NumberCase{"1 ", 32, 10, kNone},
                      NumberCase{"1_000", 32, 10, kNone}, NumberCase{"1+", 32, 10, kNone},
                      NumberCase{"12a", 32, 10, kNone}, NumberCase{"0x1f", 16, 16, kNone},
                      NumberCase{"g", 16, 16, kNone}, NumberCase{"\xd9\xa1", 32, 10, kNone},  // Arabic-Indic one
                      NumberCase{std::string_view("1\0", 2), 32, 10, kNone}));

// Leading zeros do not count towards the width: the long text ending in 255 still fits 8 bits,
// because the limit applies to the value and not to the number of digits. Hexadecimal digits may
// mix upper and lower case.
INSTANTIATE_TEST_SUITE_P(
    Accepted, TypesUnsignedNumberTest,
    ::testing::Values(NumberCase{"0", 8, 10, 0}, NumberCase{"+0", 8, 10, 0}, NumberCase{"+3", 8, 10, 3},
                      NumberCase{"0080", 16, 10, 80}, NumberCase{"000000000000000000000255", 8, 10, 255},
                      NumberCase{"ff", 8, 16, 255}, NumberCase{"FF", 8, 16, 255}, NumberCase{"+aB", 8, 16, 0xAB},
                      NumberCase{"1A86", 16, 16, 0x1A86}, NumberCase{"0009", 16, 16, 9}));

// Each width's largest value is accepted and the next one refused, without wrapping.
INSTANTIATE_TEST_SUITE_P(
    WidthLimits, TypesUnsignedNumberTest,
    ::testing::Values(NumberCase{"255", 8, 10, 255}, NumberCase{"256", 8, 10, kNone}, NumberCase{"259", 8, 10, kNone},
                      NumberCase{"100", 8, 16, kNone}, NumberCase{"65535", 16, 10, 65535},
                      NumberCase{"65536", 16, 10, kNone}, NumberCase{"ffff", 16, 16, 0xFFFF},
                      NumberCase{"10000", 16, 16, kNone}, NumberCase{"12345", 16, 16, kNone},
                      NumberCase{"4294967295", 32, 10, 4294967295u}, NumberCase{"4294967296", 32, 10, kNone},
                      NumberCase{"ffffffff", 32, 16, 0xFFFFFFFFu}, NumberCase{"100000000", 32, 16, kNone},
                      NumberCase{"18446744073709551615", 64, 10, 18446744073709551615u},
                      NumberCase{"18446744073709551616", 64, 10, kNone},
                      NumberCase{"18446744073709551620", 64, 10, kNone},
                      NumberCase{"99999999999999999999", 64, 10, kNone},
                      NumberCase{"+0018446744073709551615", 64, 10, 18446744073709551615u},
                      NumberCase{"ffffffffffffffff", 64, 16, 0xFFFFFFFFFFFFFFFFu},
                      NumberCase{"10000000000000000", 64, 16, kNone}));

TEST(TypesUnsignedNumberArgumentsTest, UnsupportedWidthOrRadixIsAnInternalFailure) {
  // The text "1" is valid by itself, so it is the width of 12 that causes the exception.
  EXPECT_THROW(parse_unsigned("1", 12, 10), std::invalid_argument);
  EXPECT_THROW(parse_unsigned("1", 0, 10), std::invalid_argument);
  EXPECT_THROW(parse_unsigned("1", 32, 8), std::invalid_argument);
}

}  // namespace
}  // namespace zelkor
