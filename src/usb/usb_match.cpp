/*
 * Builds a DeviceMatch from a USB record, formatting the ids in the address and in the info
 * entries with the same helper so that they agree.
 */
#include "usb/usb_match.hpp"

#include <cstdint>
#include <cstdio>

namespace zelkor::usb {
namespace {

std::string hex_identifier(std::uint16_t value) {
  // The prefix, four digits and the terminator take 7 bytes, and a 16-bit value never needs a
  // fifth digit.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

}  // namespace

std::string usb_address_format(const UsbDeviceInfo& info) {
  // Ids 0x1a86 and 0x7523 with serial SN1 give 0x1a86:0x7523:SN1. Without serial numbers, two
  // devices of one model share an address.
  std::string address = hex_identifier(info.vendor_id) + ":" + hex_identifier(info.product_id);
  if (info.serial_number) address += ":" + *info.serial_number;
  return address;
}

DeviceMatch device_match_from_usb_info(const UsbDeviceInfo& info) {
  DeviceMatch match;
  match.transport = Transport::Usb;
  match.address = usb_address_format(info);
  match.info.emplace("vendor_id", hex_identifier(info.vendor_id));
  match.info.emplace("product_id", hex_identifier(info.product_id));
  match.info.emplace("device_class", std::to_string(info.device_class));
  if (info.manufacturer) match.info.emplace("manufacturer", *info.manufacturer);
  if (info.product) match.info.emplace("product", *info.product);
  if (info.serial_number) match.info.emplace("serial_number", *info.serial_number);
  return match;
}

}  // namespace zelkor::usb
