/*
 * Checks which devices a filter lets through. Each table row pairs a filter with a device built by
 * device(), and the single test body compares the matcher's answer with the row's verdict. Filter
 * fields left out test nothing, while those given must all hold.
 */
#include <gtest/gtest.h>

#include "usb/usb_discovery.hpp"

namespace zelkor::usb {
namespace {

// Ids, class and product text are fixed; only the strings whose absence matters are parameters.
// nullopt means none reported, unlike "".
UsbDeviceInfo device(std::optional<std::string> manufacturer, std::optional<std::string> serial = std::nullopt) {
  UsbDeviceInfo info;
  info.vendor_id = 0x1a86;
  info.product_id = 0x7523;
  info.device_class = 0;
  info.manufacturer = std::move(manufacturer);
  info.product = "USB Serial";
  info.serial_number = std::move(serial);
  return info;
}

struct FilterCase {
  const char* name;
  // Rows use designated initialisers, which must follow the member order of UsbDeviceFilter.
  UsbDeviceFilter filter;
  UsbDeviceInfo info;
  bool accepted;
};

class UsbDeviceFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(UsbDeviceFilterTest, Decides) {
  EXPECT_EQ(usb_device_matches(GetParam().filter, GetParam().info), GetParam().accepted);
}

// Zero and "" are real conditions, not wildcards: vid 0 fails against 0x1a86, class 0 matches
// class 0, and "" needs a reported manufacturer. Text matches anywhere inside, so "34" is found in
// "A12345".
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbDeviceFilterTest,
    ::testing::Values(
        FilterCase{"empty_filter_accepts", {}, device("QinHeng"), true},
        FilterCase{"vid_zero_is_a_test", {.vid = 0}, device("QinHeng"), false},
        FilterCase{"vid_and_pid_equal", {.vid = 0x1a86, .pid = 0x7523}, device("QinHeng"), true},
        FilterCase{"pid_differs", {.vid = 0x1a86, .pid = 0x7524}, device("QinHeng"), false},
        FilterCase{"manufacturer_is_case_sensitive", {.manufacturer = "qinheng"}, device("QINHENG"), false},
        FilterCase{"manufacturer_inside_longer_text", {.manufacturer = "Heng"}, device("QinHeng Electronics"), true},
        FilterCase{"empty_manufacturer_accepts_reported_empty", {.manufacturer = ""}, device(""), true},
        FilterCase{"empty_manufacturer_rejects_none_reported", {.manufacturer = ""}, device(std::nullopt), false},
        FilterCase{"serial_digits_in_the_middle", {.serial_number = "34"}, device("Q", "A12345"), true},
        FilterCase{"serial_filter_rejects_device_without_one", {.serial_number = "34"}, device("Q"), false},
        FilterCase{"product_string_tested_against_product", {.product_string = "Serial"}, device("Q"), true},
        FilterCase{"class_zero_is_a_test", {.device_class = 0}, device("Q"), true},
        FilterCase{"class_differs", {.device_class = 3}, device("Q"), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelkor::usb
