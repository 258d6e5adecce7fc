// The sysfs USB attribute parser on texts in the kernel's formats, one change from a complete
// device at a time.

#include "platform/usb_device_attributes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zelkor::platform {
namespace {

// A full-speed device 1-2 (bus 1, address 7) as the kernel writes its files.
UsbDeviceAttributes device() {
  // Values stay as raw text with their closing newline, so stripping and number conversion are
  // left to the parser under test.
  UsbDeviceAttributes a;
  // Only the DEVTYPE line has to be there: uevent_without_final_newline drops BUSNUM, DEVNUM and
  // PRODUCT and still expects the full record. Nor do BUSNUM and DEVNUM here stand in for the
  // separate files, since busnum_missing leaves this text whole and expects nothing.
  a.uevent = "MAJOR=189\nMINOR=6\nDEVNAME=bus/usb/001/007\nDEVTYPE=usb_device\nDRIVER=usb\nPRODUCT=1a2b/3c/264\n"
             "TYPE=0/0/0\nBUSNUM=001\nDEVNUM=007\n";
  a.busnum = "1\n";
  a.devnum = "7\n";
  a.devpath = "2\n";
  a.id_vendor = "1a2b\n";
  a.id_product = "003c\n";
  a.bcd_device = "0264\n";
  // The major number is padded to two characters, hence the leading blank; "10.00" fills both. An
  // id gets no such allowance, and " 3c" is refused.
  a.version = " 2.00\n";
  a.device_class = "ff\n";
  a.device_subclass = "00\n";
  a.device_protocol = "00\n";
  a.manufacturer = "Acme\n";
  a.product = "Widget\n";
  a.serial = "A1:B2\n";
  return a;
}

// What device() must parse to. The two are a pair: a value changed in one has to be changed in the
// other, or ReadsACompleteDevice and most read cases fail.
UsbDeviceInfo record() {
  UsbDeviceInfo info;
  // Bus number in the upper 32 bits, device address in the lower: bus 1, address 7 gives
  // 4294967303. The ull suffix matters, because shifting a 32-bit int by 32 is undefined.
  info.registry_id = 1ull << 32 | 7;
  info.vendor_id = 0x1a2b;
  info.product_id = 0x003c;
  info.device_class = 255;
  info.manufacturer = "Acme";
  info.product = "Widget";
  info.serial_number = "A1:B2";
  return info;
}

TEST(UsbDeviceAttributesTest, ReadsACompleteDevice) { EXPECT_EQ(parse_usb_device(device()), record()); }

// One edit to the input paired with the edit it causes in the result. An empty expect means the
// changed text must still give the unchanged record.
struct ReadCase {
  const char* name;
  // The table passes generic lambdas; these signatures fix what their auto& parameters become.
  std::function<void(UsbDeviceAttributes&)> change;
  std::function<void(UsbDeviceInfo&)> expect;
};

class UsbDeviceReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(UsbDeviceReadTest, GivesTheRecord) {
  // Both sides start from fresh copies, so no case sees another's edits and each lists only its
  // differences.
  UsbDeviceAttributes attributes = device();
  GetParam().change(attributes);
  UsbDeviceInfo expected = record();
  GetParam().expect(expected);
  EXPECT_EQ(parse_usb_device(attributes), expected);
}

// Strings lose one trailing newline and nothing more. In the UTF-8 case the stray 0xff becomes one
// U+FFFD, and the cut-off sequence e2 82 becomes one as well, not one per byte. The "m" after \xff
// also ends the hex escape; a letter from a to f there would be read as part of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbDeviceReadTest,
    ::testing::Values(
        ReadCase{"class_is_hex", [](auto& a) { a.device_class = "10\n"; }, [](auto& i) { i.device_class = 16; }},
        ReadCase{"upper_case_hex", [](auto& a) { a.id_vendor = "FFFF\n"; }, [](auto& i) { i.vendor_id = 0xffff; }},
        ReadCase{"numbers_are_decimal",
                 [](auto& a) {
                   // Hex would read "10" as 16, and octal would read "010" as 8. Both must come
                   // out as 10, leading zero included.
                   a.busnum = "10\n";
                   a.devnum = "010\n";
                 },
                 [](auto& i) { i.registry_id = 10ull << 32 | 10; }},
        ReadCase{"widest_bus_and_address",
                 [](auto& a) {
                   // 4294967295 is 2^32 - 1, the largest value each half can hold, so all 64 bits
                   // end up set. One more is refused in busnum_out_of_range.
                   a.busnum = "4294967295\n";
                   a.devnum = "4294967295\n";
                 },
                 [](auto& i) { i.registry_id = ~0ull; }},
        ReadCase{"root_hub",
                 [](auto& a) {
                   // A devpath of "0" is valid and must not be taken for a missing port.
                   a.devpath = "0\n";
                   a.id_vendor = "1d6b\n";
                   a.device_class = "09\n";
                 },
                 [](auto& i) {
                   i.vendor_id = 0x1d6b;
                   i.device_class = 9;
                 }},
        ReadCase{"version_of_two_digits", [](auto& a) { a.version = "10.00\n"; }, [](auto&) {}},
        ReadCase{"text_without_newline", [](auto& a) { a.manufacturer = "Acme"; }, [](auto&) {}},
        ReadCase{"only_one_newline_stripped", [](auto& a) { a.product = "Widget\n\n"; },
                 [](auto& i) { i.product = "Widget\n"; }},
        ReadCase{"blanks_kept", [](auto& a) { a.product = " Widget \n"; }, [](auto& i) { i.product = " Widget "; }},
        ReadCase{"absent_strings",
                 [](auto& a) {
                   // The three strings are optional: without them the device is still reported,
                   // with the fields unset. A missing number or devpath drops the whole device
                   // instead.
                   a.manufacturer.reset();
                   a.product.reset();
                   a.serial.reset();
                 },
                 [](auto& i) {
                   i.manufacturer.reset();
                   i.product.reset();
                   i.serial_number.reset();
                 }},
        ReadCase{"empty_strings",
                 [](auto& a) {
                   // A file that exists but holds no text gives an empty string, which differs
                   // from an unset field. With or without the newline the result is the same.
                   a.manufacturer = "\n";
                   a.serial = "";
                 },
                 [](auto& i) {
                   i.manufacturer = "";
                   i.serial_number = "";
                 }},
        ReadCase{"invalid_utf8_replaced", [](auto& a) { a.manufacturer = "Ac\xffme \xe2\x82\n"; },
                 [](auto& i) { i.manufacturer = "Ac\xef\xbf\xbdme \xef\xbf\xbd"; }},
        ReadCase{"uevent_without_final_newline",
                 [](auto& a) { a.uevent = "MAJOR=189\nDEVTYPE=usb_device"; }, [](auto&) {}}),
    [](const auto& info) { return std::string(info.param.name); });

// No expected value is needed, as every case ends in nullopt.
struct SkipCase {
  const char* name;
  std::function<void(UsbDeviceAttributes&)> change;
};

class UsbDeviceSkipTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(UsbDeviceSkipTest, GivesNothing) {
  // The rest of the device stays complete, so the one edit alone must cause the refusal.
  UsbDeviceAttributes attributes = device();
  GetParam().change(attributes);
  EXPECT_EQ(parse_usb_device(attributes), std::nullopt);
}

// The devnum 4294967303 is 2^32 + 7: cut to 32 bits it would be 7, the fixture's own address, and
// the error would go unseen. Likewise 4294967296 would wrap to bus 0. The DEVTYPE cases require a
// whole line to match, neither a part of one nor a prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbDeviceSkipTest,
    ::testing::Values(
        SkipCase{"interface", [](auto& a) { a.uevent = "DEVTYPE=usb_interface\nDRIVER=usbhid\nINTERFACE=3/1/1\n"; }},
        SkipCase{"uevent_missing", [](auto& a) { a.uevent.reset(); }},
        SkipCase{"devtype_inside_a_longer_line", [](auto& a) { a.uevent = "XDEVTYPE=usb_device\n"; }},
        SkipCase{"devtype_with_a_suffix", [](auto& a) { a.uevent = "DEVTYPE=usb_device2\n"; }},
        SkipCase{"busnum_missing", [](auto& a) { a.busnum.reset(); }},
        SkipCase{"devnum_missing", [](auto& a) { a.devnum.reset(); }},
        SkipCase{"devpath_missing", [](auto& a) { a.devpath.reset(); }},
        SkipCase{"vendor_missing", [](auto& a) { a.id_vendor.reset(); }},
        SkipCase{"product_missing", [](auto& a) { a.id_product.reset(); }},
        SkipCase{"bcd_device_missing", [](auto& a) { a.bcd_device.reset(); }},
        SkipCase{"version_missing", [](auto& a) { a.version.reset(); }},
        SkipCase{"class_missing", [](auto& a) { a.device_class.reset(); }},
        SkipCase{"subclass_missing", [](auto& a) { a.device_subclass.reset(); }},
        SkipCase{"protocol_missing", [](auto& a) { a.device_protocol.reset(); }},
        // Out of range is missing: 0x11a2b must not pass as 0x1a2b, nor 0x100 as class 0.
        SkipCase{"vendor_out_of_range", [](auto& a) { a.id_vendor = "11a2b\n"; }},
        SkipCase{"class_out_of_range", [](auto& a) { a.device_class = "100\n"; }},
        SkipCase{"busnum_out_of_range", [](auto& a) { a.busnum = "4294967296\n"; }},
        SkipCase{"devnum_out_of_range", [](auto& a) { a.devnum = "4294967303\n"; }},
        SkipCase{"vendor_empty", [](auto& a) { a.id_vendor = "\n"; }},
        SkipCase{"two_newlines_after_a_number", [](auto& a) { a.id_vendor = "1a2b\n\n"; }},
        SkipCase{"hex_prefix", [](auto& a) { a.id_vendor = "0x1a2b\n"; }},
        SkipCase{"sign", [](auto& a) { a.busnum = "+1\n"; }},
        SkipCase{"negative", [](auto& a) { a.devnum = "-1\n"; }},
        SkipCase{"hex_in_a_decimal_field", [](auto& a) { a.devnum = "a\n"; }},
        SkipCase{"blank_before_a_number", [](auto& a) { a.id_product = " 3c\n"; }},
        SkipCase{"version_without_dot", [](auto& a) { a.version = " 2 00\n"; }},
        SkipCase{"version_minor_of_one_digit", [](auto& a) { a.version = " 2.0\n"; }},
        SkipCase{"version_of_blanks", [](auto& a) { a.version = "  .00\n"; }},
        SkipCase{"devpath_empty_port", [](auto& a) { a.devpath = "1..2\n"; }},
        SkipCase{"devpath_of_words", [](auto& a) { a.devpath = "usb1\n"; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelkor::platform
