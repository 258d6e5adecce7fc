// fuzz-sources: src/platform/uevent.cpp src/base/unsigned_number.cpp
// The USB uevent reader on arbitrary bytes: no read outside the input (AddressSanitizer), no
// undefined behaviour, and an event only with a path that stays below /sys/devices and fields
// the datagram really holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "platform/uevent.hpp"

namespace {

using zelkor::platform::UsbUevent;
using zelkor::platform::UsbUeventAction;

bool holds(std::string_view bytes, const std::string& field) {
  const std::string wanted = '\0' + field + '\0';
  return bytes.find(wanted) != std::string_view::npos;
}

void check(const UsbUevent& event, std::string_view bytes) {
  if (!event.devpath.starts_with("/devices/")) std::abort();
  if (event.devpath.find('\0') != std::string::npos) std::abort();
  if (("/" + event.devpath + "/").find("/../") != std::string::npos) std::abort();
  if (bytes.empty() || bytes.back() != '\0') std::abort();
  const bool removal = event.action == UsbUeventAction::Remove;
  const std::string action = removal ? "remove" : "add";
  if (!bytes.starts_with(action + "@" + event.devpath + '\0')) std::abort();
  if (!holds(bytes, "ACTION=" + action) || !holds(bytes, "DEVPATH=" + event.devpath)) std::abort();
  if (!holds(bytes, "SUBSYSTEM=usb") || !holds(bytes, "DEVTYPE=usb_device")) std::abort();
  if (!removal && (event.busnum != 0 || event.devnum != 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto event = zelkor::platform::parse_usb_uevent(bytes)) {
    check(*event, std::string_view(reinterpret_cast<const char*>(data), size));
  }
  return 0;
}
