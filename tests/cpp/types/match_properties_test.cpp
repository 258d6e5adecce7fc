/*
 * Checks the functions that read typed values out of a DeviceMatch: host, port, USB ids, baud rate
 * and the HID flag, and the bus parameters put together from such values. Each property case runs
 * all the readers on one match, so it shows both what a transport yields and what it must not
 * yield. The bus parameter cases then compare a whole result, where a value that cannot be read
 * leaves its key out instead of failing the call.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "types/match_properties.hpp"

namespace zelkor {
namespace {

// One match, given by its first three fields, and the answer expected from each reader. An empty
// optional means that the reader must give nothing, which differs from a value that is empty or
// zero: ":80" has the host "" and "host:0" has the port 0.
struct PropertyCase {
  Transport transport;
  std::string address;
  InfoMap info;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> vendor;
  std::optional<std::uint16_t> product;
  std::optional<std::uint32_t> baud_rate;
  bool hid;
};

// These suites have no name generator, so GoogleTest numbers their cases. This text is what tells
// a reader which input failed.
void PrintTo(const PropertyCase& c, std::ostream* os) {
  *os << transport_variant_name(c.transport) << " \"" << c.address << "\" with " << c.info.size() << " info entries";
}

class TypesMatchPropertiesTest : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(TypesMatchPropertiesTest, ReadsEachValue) {
  const PropertyCase& c = GetParam();
  const DeviceMatch match{c.transport, c.address, std::nullopt, c.info};
  const std::optional<std::string_view> host = tcp_host_from_address(match);
  // The reader returns a view while the expected host is an owned string, so the view is copied
  // into an optional string first. An absent host stays absent and is not mixed up with an empty
  // one.
  EXPECT_EQ(host ? std::optional<std::string>(*host) : std::nullopt, c.host);
  EXPECT_EQ(tcp_port_from_address(match), c.port);
  EXPECT_EQ(usb_vendor_id_from_address(match), c.vendor);
  EXPECT_EQ(usb_product_id_from_address(match), c.product);
  EXPECT_EQ(baud_rate_from_info(match), c.baud_rate);
  EXPECT_EQ(is_hid(match), c.hid);
}

// Has the type nullopt_t, so the one constant converts to each of the differently typed optional
// columns.
constexpr auto kNo = std::nullopt;
constexpr Transport kTcp = Transport::Tcp, kUsb = Transport::Usb, kSerial = Transport::Serial;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Tcp, TypesMatchPropertiesTest,
    ::testing::Values(PropertyCase{kTcp, "100.0.0.5:502", {}, "100.0.0.5", 502, kNo, kNo, kNo, false},
                      PropertyCase{kTcp, "[fe80::1]:8080", {}, "[fe80::1]", 8080, kNo, kNo, kNo, false},
                      PropertyCase{kTcp, "host:", {}, "host", kNo, kNo, kNo, kNo, false},
                      PropertyCase{kTcp, ":80", {}, "", 80, kNo, kNo, kNo, false},
                      PropertyCase{kTcp, "host:65535", {}, "host", 65535, kNo, kNo, kNo, false},
                      PropertyCase{kTcp, "host:65536", {}, "host", kNo, kNo, kNo, kNo, false},
                      PropertyCase{kTcp, "host:-1", {}, "host", kNo, kNo, kNo, kNo, false},
                      PropertyCase{kTcp, "host:+80", {}, "host", 80, kNo, kNo, kNo, false},
                      PropertyCase{kTcp, "host:0080", {}, "host", 80, kNo, kNo, kNo, false},
                      PropertyCase{kTcp, "host:0", {}, "host", 0, kNo, kNo, kNo, false},
                      PropertyCase{kTcp, "hostname", {}, kNo, kNo, kNo, kNo, kNo, false},
                      // A USB-looking address and HID class mean nothing on another transport.
                      PropertyCase{kTcp, "0x1a86:0x7523", {{"device_class", "3"}}, "0x1a86", kNo, kNo, kNo, kNo,
                                   false}));

// The ids are hexadecimal, so 1a86 is 6790 and 7523 is 29987, with or without the 0x prefix. The
// prefix may repeat but must be lower case: "0x0x12" gives 0x12, "0X1A86" gives nothing, and a
// lone "0x" leaves no digits. One bad id does not spoil the other: "0x12345" is too wide for 16
// bits, yet the product after it is still read as 1. Without a colon neither id is read. The
// device class is decimal, and 259 must not pass as HID, though cut to 8 bits it would be 3.
INSTANTIATE_TEST_SUITE_P(
    Usb, TypesMatchPropertiesTest,
    ::testing::Values(PropertyCase{kUsb, "0x1a86:0x7523:A1B2", {}, kNo, kNo, 6790, 29987, kNo, false},
                      PropertyCase{kUsb, "0x1a86:0x7523", {}, kNo, kNo, 6790, 29987, kNo, false},
                      PropertyCase{kUsb, "1A86:7523", {}, kNo, kNo, 6790, 29987, kNo, false},
                      PropertyCase{kUsb, "0X1A86:7523", {}, kNo, kNo, kNo, 29987, kNo, false},
                      PropertyCase{kUsb, "0x0x12:0x", {}, kNo, kNo, 0x12, kNo, kNo, false},
                      PropertyCase{kUsb, "0x1a86", {}, kNo, kNo, kNo, kNo, kNo, false},
                      PropertyCase{kUsb, "0x12345:0x1", {}, kNo, kNo, kNo, 1, kNo, false},
                      PropertyCase{kUsb, ":0xffff:", {}, kNo, kNo, kNo, 0xFFFF, kNo, false},
                      PropertyCase{kUsb, "h:1", {{"device_class", "3"}}, kNo, kNo, kNo, 1, kNo, true},
                      PropertyCase{kUsb, "h:1", {{"device_class", "03"}}, kNo, kNo, kNo, 1, kNo, true},
                      PropertyCase{kUsb, "h:1", {{"device_class", "+3"}}, kNo, kNo, kNo, 1, kNo, true},
                      PropertyCase{kUsb, "h:1", {{"device_class", "0x03"}}, kNo, kNo, kNo, 1, kNo, false},
                      PropertyCase{kUsb, "h:1", {{"device_class", "259"}}, kNo, kNo, kNo, 1, kNo, false},
                      PropertyCase{kUsb, "h:1", {{"device_class", "9"}}, kNo, kNo, kNo, 1, kNo, false}));

// The first address would give a host and port on TCP but gives neither here. 4294967295 is the
// largest 32-bit value and the next number is refused, not wrapped to 0. The text must be a number
// from end to end, so a trailing space makes it unreadable, and the key must be spelled baud_rate
// exactly.
INSTANTIATE_TEST_SUITE_P(
    Serial, TypesMatchPropertiesTest,
    ::testing::Values(PropertyCase{kSerial, "100.0.0.5:502", {}, kNo, kNo, kNo, kNo, kNo, false},
                      PropertyCase{kSerial, "/dev/cu.x", {{"baud_rate", "115200"}}, kNo, kNo, kNo, kNo, 115200, false},
                      PropertyCase{kSerial, "/dev/cu.x", {{"baud_rate", "4294967295"}}, kNo, kNo, kNo, kNo,
                                   4294967295u, false},
                      PropertyCase{kSerial, "/dev/cu.x", {{"baud_rate", "4294967296"}}, kNo, kNo, kNo, kNo, kNo,
                                   false},
                      PropertyCase{kSerial, "/dev/cu.x", {{"baud_rate", ""}}, kNo, kNo, kNo, kNo, kNo, false},
                      PropertyCase{kSerial, "/dev/cu.x", {{"baud_rate", "115200 "}}, kNo, kNo, kNo, kNo, kNo, false},
                      PropertyCase{kSerial, "/dev/cu.x", {{"baudrate", "9600"}}, kNo, kNo, kNo, kNo, kNo, false}));
// clang-format on

// The baud rate is read whatever the transport.
INSTANTIATE_TEST_SUITE_P(
    BaudRateAnyTransport, TypesMatchPropertiesTest,
    ::testing::Values(PropertyCase{kTcp, "h", {{"baud_rate", "115200"}}, kNo, kNo, kNo, kNo, 115200, false},
                      PropertyCase{kUsb, "h", {{"baud_rate", "115200"}}, kNo, kNo, kNo, kNo, 115200, false}));

TEST(TypesTcpHostTest, IsAViewIntoTheAddress) {
  const DeviceMatch match{Transport::Tcp, "100.0.0.5:80", std::nullopt, {}};
  const std::optional<std::string_view> host = tcp_host_from_address(match);
  ASSERT_TRUE(host);
  // Equal pointers prove that no copy was made. The host therefore lives only as long as the
  // address of the match, and callers must not keep it beyond that or call the reader on a
  // temporary they drop.
  EXPECT_EQ(host->data(), match.address.data());
}

// One match and the complete set of parameters expected from it, so an extra key fails a case just
// as a missing one does.
struct BusParamsCase {
  const char* name;
  Transport transport;
  std::string address;
  InfoMap info;
  BusParams expected;
};

void PrintTo(const BusParamsCase& c, std::ostream* os) { *os << c.name; }

class TypesBusParamsTest : public ::testing::TestWithParam<BusParamsCase> {};

TEST_P(TypesBusParamsTest, InsertsKeysInOrderWhenTheirValuesExist) {
  const BusParamsCase& c = GetParam();
  EXPECT_EQ(bus_params(DeviceMatch{c.transport, c.address, std::nullopt, c.info}), c.expected);
}

using S = std::string;
using N = std::uint64_t;

// S and N fix the type of each expected value: "port" is the number 502 for TCP but the device
// path as text for serial. In serial_all the info entries are written in another order than the
// expected keys. A parity of "even" becomes E and "odd" becomes O; other text that is present,
// such as "ODD" or "", becomes N, while a missing parity adds no key. Data bits of 256 and stop
// bits of -1 are dropped, leaving just the port. The USB serial number comes from info, not from
// the third part of the address, and is inserted even when empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypesBusParamsTest,
    ::testing::Values(
        BusParamsCase{"tcp", kTcp, "100.0.0.5:502", {}, {{"host", S("100.0.0.5")}, {"port", N{502}}}},
        BusParamsCase{"tcp_no_port", kTcp, "host:", {}, {{"host", S("host")}}},
        BusParamsCase{"tcp_bad_port", kTcp, "host:99999", {}, {{"host", S("host")}}},
        BusParamsCase{"tcp_no_colon", kTcp, "host", {{"baud_rate", "9600"}}, {}},
        BusParamsCase{"serial_port_only", kSerial, "/dev/cu.x", {}, {{"port", S("/dev/cu.x")}}},
        BusParamsCase{"serial_empty_address", kSerial, "", {}, {{"port", S("")}}},
        BusParamsCase{"serial_no_bytesize",
                      kSerial,
                      "/dev/cu.x",
                      {{"baud_rate", "9600"}, {"parity", "even"}, {"stop_bits", "2"}},
                      {{"port", S("/dev/cu.x")}, {"baudrate", N{9600}}, {"parity", S("E")}, {"stopbits", N{2}}}},
        BusParamsCase{"serial_all",
                      kSerial,
                      "/dev/cu.x",
                      {{"stop_bits", "1"}, {"parity", "odd"}, {"data_bits", "8"}, {"baud_rate", "115200"}},
                      {{"port", S("/dev/cu.x")},
                       {"baudrate", N{115200}},
                       {"bytesize", N{8}},
                       {"parity", S("O")},
                       {"stopbits", N{1}}}},
        BusParamsCase{"serial_parity_none", kSerial, "p", {{"parity", "none"}}, {{"port", S("p")}, {"parity", S("N")}}},
        BusParamsCase{"serial_parity_upper", kSerial, "p", {{"parity", "ODD"}}, {{"port", S("p")}, {"parity", S("N")}}},
        BusParamsCase{"serial_parity_empty", kSerial, "p", {{"parity", ""}}, {{"port", S("p")}, {"parity", S("N")}}},
        BusParamsCase{"serial_bad_numbers",
                      kSerial,
                      "p",
                      {{"baud_rate", "fast"}, {"data_bits", "256"}, {"stop_bits", "-1"}},
                      {{"port", S("p")}}},
        BusParamsCase{"usb",
                      kUsb,
                      "0x1a86:0x7523:A1B2",
                      {},
                      {{"vendor", N{6790}}, {"product", N{29987}}}},
        BusParamsCase{"usb_serial_number",
                      kUsb,
                      "0x1a86:0x7523:A1B2",
                      {{"serial_number", "XY 9"}},
                      {{"vendor", N{6790}}, {"product", N{29987}}, {"serial_number", S("XY 9")}}},
        BusParamsCase{"usb_bad_vendor", kUsb, "0X1A86:7523", {}, {{"product", N{29987}}}},
        BusParamsCase{"usb_nothing", kUsb, "0x1a86", {}, {}},
        BusParamsCase{"usb_only_serial_number", kUsb, "0x1a86", {{"serial_number", ""}}, {{"serial_number", S("")}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelkor
