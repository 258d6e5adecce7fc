#include "types/match_properties.hpp"

#include "base/unsigned_number.hpp"
#include "net/host_port.hpp"

namespace zelkor {
namespace {

const std::string* info_value(const DeviceMatch& match, const std::string& key) {
  const auto entry = match.info.find(key);
  return entry == match.info.end() ? nullptr : &entry->second;
}

std::optional<std::uint64_t> info_number(const DeviceMatch& match, const std::string& key, unsigned bits) {
  const std::string* value = info_value(match, key);
  if (value == nullptr) return std::nullopt;
  return parse_unsigned(*value, bits, 10);
}

// The writer of USB addresses puts "0x" before each identifier; only the lower-case form is
// removed, so a field written with "0X" reads as no number.
std::optional<std::uint16_t> usb_id(std::string_view field) {
  while (field.starts_with("0x")) field.remove_prefix(2);
  const std::optional<std::uint64_t> value = parse_unsigned(field, 16, 16);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::string_view parity_letter(const std::string& parity) {
  if (parity == "odd") return "O";
  if (parity == "even") return "E";
  return "N";
}

}  // namespace

std::optional<std::string_view> tcp_host_from_address(const DeviceMatch& match) noexcept {
  if (match.transport != Transport::Tcp) return std::nullopt;
  const auto split = net::split_host_port(match.address);
  if (!split) return std::nullopt;
  return split->host;
}

std::optional<std::uint16_t> tcp_port_from_address(const DeviceMatch& match) {
  if (match.transport != Transport::Tcp) return std::nullopt;
  const auto split = net::split_host_port(match.address);
  if (!split) return std::nullopt;
  const std::optional<std::uint64_t> port = parse_unsigned(split->port, 16, 10);
  if (!port) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

std::optional<std::uint16_t> usb_vendor_id_from_address(const DeviceMatch& match) {
  if (match.transport != Transport::Usb) return std::nullopt;
  const std::string_view address = match.address;
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return usb_id(address.substr(0, colon));
}

std::optional<std::uint16_t> usb_product_id_from_address(const DeviceMatch& match) {
  if (match.transport != Transport::Usb) return std::nullopt;
  const std::string_view address = match.address;
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view rest = address.substr(colon + 1);
  return usb_id(rest.substr(0, rest.find(':')));
}

std::optional<std::uint32_t> baud_rate_from_info(const DeviceMatch& match) {
  const std::optional<std::uint64_t> rate = info_number(match, "baud_rate", 32);
  if (!rate) return std::nullopt;
  return static_cast<std::uint32_t>(*rate);
}

bool is_hid(const DeviceMatch& match) {
  return match.transport == Transport::Usb && info_number(match, "device_class", 8) == 3u;
}

BusParams bus_params(const DeviceMatch& match) {
  BusParams params;
  switch (match.transport) {
    case Transport::Serial:
      params.emplace_back("port", match.address);
      if (const auto rate = baud_rate_from_info(match)) params.emplace_back("baudrate", std::uint64_t{*rate});
      if (const auto bits = info_number(match, "data_bits", 8)) params.emplace_back("bytesize", *bits);
      if (const std::string* parity = info_value(match, "parity")) {
        params.emplace_back("parity", std::string(parity_letter(*parity)));
      }
      if (const auto stop = info_number(match, "stop_bits", 8)) params.emplace_back("stopbits", *stop);
      break;
    case Transport::Tcp:
      if (const auto host = tcp_host_from_address(match)) params.emplace_back("host", std::string(*host));
      if (const auto port = tcp_port_from_address(match)) params.emplace_back("port", std::uint64_t{*port});
      break;
    case Transport::Usb:
      if (const auto vendor = usb_vendor_id_from_address(match)) params.emplace_back("vendor", std::uint64_t{*vendor});
      if (const auto product = usb_product_id_from_address(match)) {
        params.emplace_back("product", std::uint64_t{*product});
      }
      if (const std::string* serial = info_value(match, "serial_number")) params.emplace_back("serial_number", *serial);
      break;
  }
  return params;
}

}  // namespace zelkor
