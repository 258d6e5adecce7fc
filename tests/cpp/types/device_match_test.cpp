#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "types/device_match.hpp"

namespace zelkor {
namespace {

std::vector<std::string> keys_in_order(const InfoMap& info) {
  std::vector<std::string> keys;
  for (const auto& entry : info) keys.push_back(entry.first);
  return keys;
}

// A clone must iterate info as its source does; libstdc++ keeps the bucket count and the node
// order on copy. The maps are built so that their order is neither insertion nor sorted order
// and depends on their history (growth, reserve, erasure).
class TypesCloneDeviceMatchTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TypesCloneDeviceMatchTest, KeepsInfoIterationOrder) {
  const std::size_t count = GetParam();
  DeviceMatch source{Transport::Serial, "/dev/cu.x", Bytes{1, 2, 3}, {}};
  for (std::size_t i = 0; i < count; ++i) source.info.emplace("key" + std::to_string(i * 7919 % 10007), "v");
  for (std::size_t i = 0; i < count; i += 3) source.info.erase("key" + std::to_string(i * 7919 % 10007));
  source.info.reserve(source.info.size() * 4);

  const DeviceMatch copy = clone_device_match(source);
  EXPECT_EQ(copy, source);
  EXPECT_EQ(copy.info.bucket_count(), source.info.bucket_count());
  EXPECT_EQ(keys_in_order(copy.info), keys_in_order(source.info));

  // The same entries inserted afresh in another order may iterate differently, so the equal
  // order above is the copy's doing, not a property of the entries.
  if (count >= 100) {
    std::vector<std::string> keys = keys_in_order(source.info);
    std::reverse(keys.begin(), keys.end());
    InfoMap rebuilt;
    for (const std::string& key : keys) rebuilt.emplace(key, "v");
    EXPECT_NE(keys_in_order(rebuilt), keys_in_order(source.info));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TypesCloneDeviceMatchTest, ::testing::Values(0, 1, 2, 13, 100, 1000, 5000));

TEST(TypesCloneDeviceMatchDeepTest, SharesNoStorageWithTheSource) {
  const DeviceMatch source{Transport::Usb, std::string(64, 'a'), Bytes(64, 7), {{std::string(64, 'k'), "v"}}};
  const DeviceMatch copy = clone_device_match(source);
  EXPECT_EQ(copy, source);
  EXPECT_NE(copy.address.data(), source.address.data());
  EXPECT_NE(copy.response->data(), source.response->data());
  EXPECT_NE(copy.info.begin()->first.data(), source.info.begin()->first.data());
}

TEST(TypesAddressLessTest, ComparesUnsignedBytes) {
  struct Case {
    std::string a, b;
    bool less;
  };
  for (const Case& c : {Case{"100.0.0.10:80", "100.0.0.9:80", true}, Case{"100.0.0.9:80", "100.0.0.10:80", false},
                        Case{"abc", "abcd", true}, Case{"abcd", "abc", false}, Case{"", "a", true},
                        Case{"same", "same", false},
                        // 0xC3 sorts after ASCII: signed chars would put it first.
                        Case{"z", "\xC3\xA9", true}, Case{"\xC3\xA9", "z", false},
                        Case{std::string("a\0", 2), "a\x01", true}}) {
    const DeviceMatch a{Transport::Tcp, c.a, std::nullopt, {}};
    const DeviceMatch b{Transport::Serial, c.b, Bytes{9}, {{"x", "y"}}};
    EXPECT_EQ(address_less(a, b), c.less) << c.a << " < " << c.b;
  }
}

TEST(TypesAddressLessTest, OtherFieldsDoNotOrder) {
  const DeviceMatch a{Transport::Serial, "h", std::nullopt, {}};
  const DeviceMatch b{Transport::Tcp, "h", Bytes{1}, {{"k", "v"}}};
  EXPECT_FALSE(address_less(a, b));
  EXPECT_FALSE(address_less(b, a));
}

TEST(TypesTransportTest, ShortNames) {
  EXPECT_EQ(transport_variant_name(Transport::Serial), "Serial");
  EXPECT_EQ(transport_variant_name(Transport::Usb), "Usb");
  EXPECT_EQ(transport_variant_name(Transport::Tcp), "Tcp");
}

}  // namespace
}  // namespace zelkor
