// The USB enumeration on records fed through its device source: the filter, the listing order,
// the match forms and the listing error.

#include "usb/usb_enumeration.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "usb/usb_match.hpp"

namespace zelkor::usb {
namespace {

// Sets just the fields these tests compare or filter on. Without a serial argument the device has
// no serial at all, which is a different case from an empty one.
UsbDeviceInfo usb_info(std::uint16_t vendor, std::uint16_t product, std::uint8_t device_class = 0,
                       std::optional<std::string> serial = std::nullopt) {
  UsbDeviceInfo i;
  i.vendor_id = vendor;
  i.product_id = product;
  i.device_class = device_class;
  i.serial_number = std::move(serial);
  return i;
}

// The lambda keeps its own copy of the list and returns a new copy on each call, so one source can
// be listed several times with the same result.
UsbDeviceSource feed(std::vector<UsbDeviceInfo> devices) {
  return [devices] { return platform::SystemResult<std::vector<UsbDeviceInfo>>(devices); };
}

std::vector<std::string> addresses(const std::vector<DeviceMatch>& matches) {
  std::vector<std::string> out;
  for (const DeviceMatch& m : matches) out.push_back(m.address);
  return out;
}

// Vendors alternate and product 0 comes last, so a listing that sorted or grouped the devices by
// address would not match the expected order.
TEST(UsbEnumerationTest, KeepsTheListingOrderOfTheDevicesThatPass) {
  const UsbDeviceSource source =
      feed({usb_info(0x2222, 1), usb_info(0x1111, 2), usb_info(0x2222, 3, 0, "S"), usb_info(0x1111, 4),
            usb_info(0x2222, 0)});
  const auto all = usb_list_matches({}, source);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(addresses(*all), (std::vector<std::string>{"0x2222:0x0001", "0x1111:0x0002", "0x2222:0x0003:S",
                                                       "0x1111:0x0004", "0x2222:0x0000"}));
  // An empty serial in the filter still demands that the device has one. Of the three devices of
  // vendor 0x2222, products 1 and 0 have no serial and drop out, and the one with "S" stays.
  const auto some = usb_list_matches({.vid = 0x2222, .serial_number = ""}, source);
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(addresses(*some), (std::vector<std::string>{"0x2222:0x0003:S"}));
  // A filter that matches nothing is a success with an empty list; the error outcome is kept for a
  // list that could not be read.
  const auto none = usb_list_matches({.vid = 0x3333}, source);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(UsbEnumerationTest, AListThatCannotBeReadIsTheUsbErrorWithItsErrno) {
  const UsbDeviceSource unreadable = [] {
    return platform::SystemResult<std::vector<UsbDeviceInfo>>(platform::fail(EACCES));
  };
  const auto outcome = usb_list_matches({}, unreadable);
  ASSERT_FALSE(outcome.has_value());
  // The pointer refers into outcome, which must outlive it, and is null when the error holds
  // another alternative. The assertion below therefore has to stop the test before usb is
  // dereferenced.
  const auto* usb = std::get_if<ZelkorError::Usb>(&outcome.error().value);
  ASSERT_NE(usb, nullptr);
  EXPECT_EQ(usb->code, static_cast<std::uint32_t>(EACCES));
  // EACCES is 13 on Linux, which the message shows as eight hexadecimal digits: 0x0000000d.
  EXPECT_EQ(error_to_string(outcome.error()), "failed to read USB device list (error 0x0000000d)");
}

// One device record with the address and the complete info map it must turn into. An entry that
// should be absent is checked as well, because the whole map is compared.
struct FormCase {
  const char* name;
  UsbDeviceInfo info;
  std::string address;
  InfoMap entries;
};

class UsbMatchFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(UsbMatchFormTest, WritesAddressAndInfo) {
  const DeviceMatch match = device_match_from_usb_info(GetParam().info);
  EXPECT_EQ(match.transport, Transport::Usb);
  EXPECT_EQ(match.address, GetParam().address);
  // A USB match made from a device record carries no response at all, not an empty one.
  EXPECT_EQ(match.response, std::nullopt);
  EXPECT_EQ(match.info, GetParam().entries);
}

// Takes the record by value and returns the changed copy, so it can wrap a usb_info() call inside
// the table. An empty string is still a present value: the "strings" case passes "" as product and
// expects an entry with empty text, whereas its unset serial gives neither an entry nor a trailing
// colon in the address.
UsbDeviceInfo with_strings(UsbDeviceInfo i, std::optional<std::string> manufacturer,
                           std::optional<std::string> product) {
  i.manufacturer = std::move(manufacturer);
  i.product = std::move(product);
  return i;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbMatchFormTest,
    ::testing::Values(
        FormCase{"zeros", usb_info(0, 0), "0x0000:0x0000",
                 {{"vendor_id", "0x0000"}, {"product_id", "0x0000"}, {"device_class", "0"}}},
        FormCase{"lower_case_hex_and_class_255", usb_info(0xFFFF, 0x1A2B, 255), "0xffff:0x1a2b",
                 {{"vendor_id", "0xffff"}, {"product_id", "0x1a2b"}, {"device_class", "255"}}},
        FormCase{"class_9_and_a_serial", usb_info(0x1a2b, 3, 9, "A1"), "0x1a2b:0x0003:A1",
                 {{"vendor_id", "0x1a2b"}, {"product_id", "0x0003"}, {"device_class", "9"}, {"serial_number", "A1"}}},
        FormCase{"empty_serial", usb_info(1, 2, 0, ""), "0x0001:0x0002:",
                 {{"vendor_id", "0x0001"}, {"product_id", "0x0002"}, {"device_class", "0"}, {"serial_number", ""}}},
        FormCase{"serial_with_colons", usb_info(1, 2, 0, "a:b"), "0x0001:0x0002:a:b",
                 {{"vendor_id", "0x0001"}, {"product_id", "0x0002"}, {"device_class", "0"}, {"serial_number", "a:b"}}},
        FormCase{"strings", with_strings(usb_info(1, 2, 0), "Acme", ""), "0x0001:0x0002",
                 {{"vendor_id", "0x0001"},
                  {"product_id", "0x0002"},
                  {"device_class", "0"},
                  {"manufacturer", "Acme"},
                  {"product", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace zelkor::usb
