/*
 * Checks the printable form of a DeviceMatch from the bottom up: first the quoting of single
 * texts, then the table that decides which code points are escaped, then the whole representation.
 * The quoting cases cover one kind of character each, and the table test probes code points
 * directly, including some that valid text cannot contain. The representation tests rely on the
 * quoting, since the address and the info entries are written with it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "error/panic.hpp"
#include "types/match_repr.hpp"
#include "base/unicode_escape_table.hpp"

namespace zelkor {
namespace {

// The expected text includes the surrounding double quotes, so even the empty string is two
// characters long when quoted.
struct QuoteCase {
  const char* name;
  std::string text;  // UTF-8
  std::string quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class TypesQuoteTextTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(TypesQuoteTextTest, EscapesByTheFirstMatchingRule) { EXPECT_EQ(quote_text(GetParam().text), GetParam().quoted); }

INSTANTIATE_TEST_SUITE_P(
    Cases, TypesQuoteTextTest,
    ::testing::Values(
        QuoteCase{"empty", "", R"("")"},
        QuoteCase{"plain_address", "100.0.0.5:80", R"("100.0.0.5:80")"},
        QuoteCase{"space", "a b", R"("a b")"},
        QuoteCase{"single_quote", "it's", R"("it's")"},
        QuoteCase{"quote_backslash_newline", "a\"b\\c\nd", R"("a\"b\\c\nd")"},
        QuoteCase{"named_controls", std::string("\0\t\r", 3), R"("\0\t\r")"},
        QuoteCase{"bell", "\a", R"("\u{7}")"},
        QuoteCase{"escape_char", "\x1b[0m", R"("\u{1b}[0m")"},
        QuoteCase{"delete", "\x7f", R"("\u{7f}")"},
        QuoteCase{"c1_control", "\u0085", R"("\u{85}")"},
        QuoteCase{"nbsp_zs", "\u00a0", R"("\u{a0}")"},
        QuoteCase{"em_space_zs", "\u2003", R"("\u{2003}")"},
        QuoteCase{"soft_hyphen_cf", "\u00ad", R"("\u{ad}")"},
        QuoteCase{"zero_width_joiner_cf", "\u200d", R"("\u{200d}")"},
        QuoteCase{"byte_order_mark_cf", "\ufeff", R"("\u{feff}")"},
        QuoteCase{"line_separator_zl", "\u2028", R"("\u{2028}")"},
        QuoteCase{"paragraph_separator_zp", "\u2029", R"("\u{2029}")"},
        QuoteCase{"private_use_co", "\ue000", R"("\u{e000}")"},
        QuoteCase{"supplementary_private_use", "\U00100000", R"("\u{100000}")"},
        QuoteCase{"unassigned_cn", "\u0378", R"("\u{378}")"},
        QuoteCase{"noncharacter_last", "\U0010ffff", R"("\u{10ffff}")"},
        QuoteCase{"combining_acute", "e\u0301", R"("e\u{301}")"},
        QuoteCase{"enclosing_mark_me", "\u20dd", R"("\u{20dd}")"},
        QuoteCase{"spacing_mark_grapheme_extend", "\u09be", R"("\u{9be}")"},
        QuoteCase{"halfwidth_voicing_mark_lm", "\uff9e", R"("\u{ff9e}")"},
        QuoteCase{"precomposed_letter", "\u00e9", "\"\u00e9\""},
        QuoteCase{"cjk", "\u4e2d\u6587", "\"\u4e2d\u6587\""},
        QuoteCase{"greek_after_combining_block", "\u0370", "\"\u0370\""},
        QuoteCase{"emoji", "\U0001f600", "\"\U0001f600\""},
        QuoteCase{"mixed", "/dev/cu.\u00e9\u0301\t1", "\"/dev/cu.\u00e9\\u{301}\\t1\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TypesQuoteTextInvalidTest, InvalidUtf8IsAnInternalFailure) {
  EXPECT_THROW(quote_text("a\xff"), Panic);
  // These are the first two bytes of a three-byte sequence, so the text ends in the middle of a
  // character. The byte 0xFF above cannot occur in UTF-8 at all.
  EXPECT_THROW(quote_text("\xe2\x82"), Panic);
}

// Range edges of the generated table, where an off-by-one in the table or its lookup shows.
TEST(TypesUnicodeEscapeTableTest, RangeEdges) {
  struct Case {
    char32_t code_point;
    bool escaped;
  };
  // The edges come in neighbouring pairs, so a range that is one too long or too short flips a
  // value: 0x0377 and 0x037A are plain, while 0x0378 and 0x0379 between them are escaped. The
  // surrogates 0xD800 and 0xDFFF can be tested only here, because quoting rejects text that is not
  // valid UTF-8.
  for (const Case& c : {Case{0x0000, true}, Case{0x001F, true}, Case{0x0020, false}, Case{0x007E, false},
                        Case{0x007F, true}, Case{0x00A0, true}, Case{0x00A1, false}, Case{0x02FF, false},
                        Case{0x0300, true}, Case{0x036F, true}, Case{0x0370, false}, Case{0x0377, false},
                        Case{0x0378, true}, Case{0x0379, true}, Case{0x037A, false}, Case{0xD800, true},
                        Case{0xDFFF, true}, Case{0xF8FF, true}, Case{0xF900, false}, Case{0x3134A, false},
                        Case{0x3134B, true}, Case{0xE0001, true}, Case{0xE0100, true}, Case{0x10FFFF, true}}) {
    // The cast makes the stream print a number; C++20 deletes the stream operator for char32_t.
    EXPECT_EQ(is_escaped_code_point(c.code_point), c.escaped) << std::hex << "U+" << static_cast<std::uint32_t>(c.code_point);
  }
}

TEST(TypesDeviceMatchReprTest, FillsTheTemplate) {
  EXPECT_EQ(device_match_repr({Transport::Tcp, "100.0.0.5:80", std::nullopt, {}}),
            R"(DeviceMatch(transport=Tcp, address="100.0.0.5:80", response=None, info={}))");
  EXPECT_EQ(device_match_repr({Transport::Serial, "/dev/cu.usbserial-1", Bytes{79, 75}, {{"baud_rate", "9600"}}}),
            R"(DeviceMatch(transport=Serial, address="/dev/cu.usbserial-1", response=Some([79, 75]), )"
            R"(info={"baud_rate": "9600"}))");
  // An empty response is printed as Some([]), while an absent one, as in the first check, is None.
  EXPECT_EQ(device_match_repr({Transport::Usb, "", Bytes{}, {}}),
            R"(DeviceMatch(transport=Usb, address="", response=Some([]), info={}))");
  EXPECT_EQ(device_match_repr({Transport::Tcp, "h", Bytes{0, 1, 2, 255}, {}}),
            R"(DeviceMatch(transport=Tcp, address="h", response=Some([0, 1, 2, 255]), info={}))");
}

TEST(TypesDeviceMatchReprTest, QuotesInfoEntriesInTheMapsOrder) {
  const DeviceMatch match{Transport::Tcp, "h", std::nullopt, {{"a\"", "x\n"}, {"b", "\u00a0"}, {"c", ""}}};
  // The expected entries are built by walking match.info itself, so the test holds whatever order
  // the map iterates in.
  std::string entries;
  for (const auto& [key, value] : match.info) {
    if (!entries.empty()) entries += ", ";
    entries += quote_text(key) + ": " + quote_text(value);
  }
  EXPECT_EQ(device_match_repr(match),
            R"(DeviceMatch(transport=Tcp, address="h", response=None, info={)" + entries + "})");
  // The expected text above was made with quote_text too, so a quoting mistake would appear on
  // both sides and go unseen. These two literal searches tie it to fixed text.
  EXPECT_NE(entries.find(R"("a\"": "x\n")"), std::string::npos);
  EXPECT_NE(entries.find(R"("b": "\u{a0}")"), std::string::npos);
}

}  // namespace
}  // namespace zelkor
