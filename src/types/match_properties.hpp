#pragma once
// Values read out of a record's address and info: the TCP host and port, the USB vendor and
// product identifiers, the serial baud rate, the HID flag and the keyword arguments for the
// companion bus library. All are computed anew from the record; a text that is not a number,
// a missing ":" or a missing key gives no value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "types/device_match.hpp"

namespace zelkor {

// Tcp with a ":" in the address: the text before the last ":" (a view into the address;
// IPv6 brackets kept). Otherwise nullopt.
std::optional<std::string_view> tcp_host_from_address(const DeviceMatch& match) noexcept;
// Tcp with a ":": the text after the last ":" as a 16-bit decimal.
std::optional<std::uint16_t> tcp_port_from_address(const DeviceMatch& match);
// Usb with a ":": the field before the first ":", leading "0x" repetitions removed, as a
// 16-bit hexadecimal.
std::optional<std::uint16_t> usb_vendor_id_from_address(const DeviceMatch& match);
// Usb with a ":": the field after the first ":" up to the next ":" or the end, read as the
// vendor field is.
std::optional<std::uint16_t> usb_product_id_from_address(const DeviceMatch& match);
// Info "baud_rate" as a 32-bit decimal, whatever the transport.
std::optional<std::uint32_t> baud_rate_from_info(const DeviceMatch& match);
// Usb whose info "device_class" reads as the 8-bit decimal 3.
bool is_hid(const DeviceMatch& match);

using BusParamValue = std::variant<std::string, std::uint64_t>;
// Ordered keyword arguments; keys are static texts.
using BusParams = std::vector<std::pair<std::string_view, BusParamValue>>;

// Serial: port, baudrate, bytesize, parity, stopbits. Tcp: host, port. Usb: vendor, product,
// serial_number. Each key only when its value exists, in that order.
BusParams bus_params(const DeviceMatch& match);

}  // namespace zelkor
