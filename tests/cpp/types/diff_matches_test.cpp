/*
 * Runs diff_matches on pairs of match lists and checks which elements it reports as added or
 * removed. The table cases build both lists from address texts, run the diff once and turn the
 * returned pointers back into indices, so an expectation is just two index lists. Two further
 * tests build their matches by hand, because they need different fields or an address that a C
 * string cannot carry.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/diff_matches.hpp"

namespace zelkor {
namespace {

// Builds TCP matches without response or info, keeping the order and repeats of the input, so that
// entries differ by address alone.
std::vector<DeviceMatch> at(std::initializer_list<const char*> addresses) {
  std::vector<DeviceMatch> matches;
  for (const char* address : addresses) matches.push_back({Transport::Tcp, address, std::nullopt, {}});
  return matches;
}

// Indices into `list` of the referenced elements, so identity (not just equal values) is checked.
std::vector<std::size_t> positions(const std::vector<const DeviceMatch*>& refs, const std::vector<DeviceMatch>& list) {
  std::vector<std::size_t> out;
  for (const DeviceMatch* ref : refs) {
    // EXPECT rather than ASSERT: the ASSERT macros return without a value, which does not compile
    // in a function that returns a vector.
    EXPECT_TRUE(ref >= list.data() && ref < list.data() + list.size()) << "not an element of its input";
    out.push_back(static_cast<std::size_t>(ref - list.data()));
  }
  return out;
}

struct DiffCase {
  const char* name;
  std::vector<DeviceMatch> previous;
  std::vector<DeviceMatch> current;
  std::vector<std::size_t> added;    // indices into current
  std::vector<std::size_t> removed;  // indices into previous
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the case.
void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class TypesDiffMatchesTest : public ::testing::TestWithParam<DiffCase> {};

TEST_P(TypesDiffMatchesTest, ComparesByAddressOnly) {
  const DiffCase& c = GetParam();
  // The diff holds pointers into c.previous and c.current, so both lists must stay alive and
  // unchanged until positions() has run.
  const MatchDiff diff = diff_matches(c.previous, c.current);
  EXPECT_EQ(positions(diff.added, c.current), c.added);
  EXPECT_EQ(positions(diff.removed, c.previous), c.removed);
}

// In both_directions b:1 is on both sides and is left out, a:1 and c:1 give removed {0, 2}, and
// d:1 and e:1 give added {0, 2}. Presence counts, not number: a second a:1 is not an addition when
// the previous list holds one.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypesDiffMatchesTest,
    ::testing::Values(
        DiffCase{"both_empty", {}, {}, {}, {}},
        DiffCase{"first_poll_reports_all_in_order", {}, at({"c:1", "a:1", "b:1"}), {0, 1, 2}, {}},
        DiffCase{"all_vanished_in_order", at({"c:1", "a:1", "b:1"}), {}, {}, {0, 1, 2}},
        DiffCase{"reordered_is_unchanged", at({"a:1", "b:1", "c:1"}), at({"c:1", "a:1", "b:1"}), {}, {}},
        DiffCase{"duplicates_not_merged", {}, at({"a:1", "b:1", "a:1"}), {0, 1, 2}, {}},
        DiffCase{"vanished_duplicates_each_removed", at({"a:1", "b:1", "a:1"}), at({"b:1"}), {}, {0, 2}},
        DiffCase{"known_address_never_reported", at({"a:1"}), at({"a:1", "a:1", "n:1"}), {2}, {}},
        DiffCase{"both_directions", at({"a:1", "b:1", "c:1"}), at({"d:1", "b:1", "e:1"}), {0, 2}, {0, 2}},
        DiffCase{"leading_zero_port_is_another_device", at({"100.0.0.5:80"}), at({"100.0.0.5:080"}), {0}, {0}},
        DiffCase{"case_matters", at({"/dev/cu.usbserial-A"}), at({"/dev/cu.usbserial-a"}), {0}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TypesDiffMatchesFieldsTest, ChangedResponseInfoOrTransportIsTheSameDevice) {
  const std::vector<DeviceMatch> previous{{Transport::Tcp, "h:1", Bytes{1}, {{"k", "v"}}}};
  const std::vector<DeviceMatch> current{{Transport::Serial, "h:1", std::nullopt, {}}};
  const MatchDiff diff = diff_matches(previous, current);
  EXPECT_TRUE(diff.added.empty());
  EXPECT_TRUE(diff.removed.empty());
}

TEST(TypesDiffMatchesFieldsTest, AddressesWithEmbeddedNulCompareByAllTheirBytes) {
  // The explicit length 3 keeps the NUL and the byte after it. Built from the bare literal, both
  // strings would stop at "a" and compare equal, and the sizes below would be 0.
  const std::vector<DeviceMatch> previous{{Transport::Tcp, std::string("a\0b", 3), std::nullopt, {}}};
  const std::vector<DeviceMatch> current{{Transport::Tcp, std::string("a\0c", 3), std::nullopt, {}}};
  const MatchDiff diff = diff_matches(previous, current);
  EXPECT_EQ(diff.added.size(), 1u);
  EXPECT_EQ(diff.removed.size(), 1u);
}

}  // namespace
}  // namespace zelkor
