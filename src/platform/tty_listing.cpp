#include "platform/tty_listing.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "base/unsigned_number.hpp"
#include "base/utf8.hpp"

namespace zelkor::platform {
namespace {

constexpr std::string_view kDeviceTreeRoot = "/sys/devices";

// Attributes end with one line feed.
std::string_view without_newline(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

bool is_missing(const std::error_code& error) { return error == std::errc::no_such_file_or_directory; }

// The directory above `path`; empty once the top of the tree is reached.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return {};
  return path.substr(0, slash);
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The value of KEY=VALUE in a uevent text; nullopt when the key is not there.
std::optional<std::string> uevent_value(std::string_view uevent, std::string_view key) {
  while (!uevent.empty()) {
    const std::size_t end = uevent.find('\n');
    const std::string_view line = uevent.substr(0, end);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return std::string(line.substr(key.size() + 1));
    }
    if (end == std::string_view::npos) break;
    uevent.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<std::string> read_text(const SysfsView& sysfs, const std::string& path) {
  SystemResult<std::string> text = sysfs.read_file(path);
  if (!text) return std::nullopt;
  return to_valid_utf8(without_newline(*text));
}

std::uint16_t read_hex_id(const SysfsView& sysfs, const std::string& path) {
  SystemResult<std::string> text = sysfs.read_file(path);
  if (!text) return 0;
  return static_cast<std::uint16_t>(parse_unsigned(without_newline(*text), 16, 16).value_or(0));
}

UsbPort read_usb_device(const SysfsView& sysfs, const std::string& device, std::uint16_t vendor_id) {
  UsbPort usb;
  usb.vendor_id = vendor_id;
  usb.product_id = read_hex_id(sysfs, device + "/idProduct");
  usb.serial_number = read_text(sysfs, device + "/serial");
  usb.manufacturer = read_text(sysfs, device + "/manufacturer");
  usb.product = read_text(sysfs, device + "/product");
  return usb;
}

SerialPortKind kind_below(const SysfsView& sysfs, std::string device) {
  for (; !device.empty() && device != kDeviceTreeRoot; device = parent_of(device)) {
    SystemResult<std::string> subsystem = sysfs.link_text(device + "/subsystem");
    if (!subsystem) continue;
    const std::string_view name = last_component(*subsystem);
    // USB interfaces share the subsystem; only the device itself carries the identity.
    if (name == "usb") {
      if (SystemResult<std::string> vendor = sysfs.read_file(device + "/idVendor")) {
        const auto id = parse_unsigned(without_newline(*vendor), 16, 16).value_or(0);
        return read_usb_device(sysfs, device, static_cast<std::uint16_t>(id));
      }
    } else if (name == "pci") {
      return PciPort{};
    }
  }
  return UnknownPort{};
}

enum class Flag {
  Absent,
  Set,
  Clear,
  Unreadable,
};

// A one-value attribute compared with the text that marks it set.
Flag read_flag(const SysfsView& sysfs, const std::string& path, std::string_view set_text) {
  SystemResult<std::string> text = sysfs.read_file(path);
  if (!text) return is_missing(text.error()) ? Flag::Absent : Flag::Unreadable;
  return without_newline(*text) == set_text ? Flag::Set : Flag::Clear;
}

std::optional<SerialPortEntry> read_entry(const SysfsView& sysfs, const std::string& class_directory,
                                          const std::string& name) {
  const std::string entry = class_directory + "/" + name;
  const bool bluetooth = name.starts_with("rfcomm");
  SystemResult<std::string> device = sysfs.canonical_path(entry + "/device");
  if (!device && !(bluetooth && is_missing(device.error()))) return std::nullopt;

  // A placeholder UART, or a flag that cannot be read: leave it out rather than risk it.
  const Flag placeholder = read_flag(sysfs, entry + "/type", "0");
  if (placeholder == Flag::Set || placeholder == Flag::Unreadable) return std::nullopt;
  const Flag console = read_flag(sysfs, entry + "/console", "Y");
  if (console == Flag::Set || console == Flag::Unreadable) return std::nullopt;

  SystemResult<std::string> uevent = sysfs.read_file(entry + "/uevent");
  if (!uevent) return std::nullopt;
  std::optional<std::string> devname = uevent_value(*uevent, "DEVNAME");
  SerialPortEntry port;
  port.port_name = to_valid_utf8("/dev/" + (devname && !devname->empty() ? *devname : name));
  // The system calls would cut the path at the NUL and open some other device.
  if (port.port_name.find('\0') != std::string::npos) return std::nullopt;
  if (bluetooth) {
    port.kind = BluetoothPort{};
  } else {
    port.kind = kind_below(sysfs, *device);
  }
  return port;
}

}  // namespace

SystemResult<std::vector<SerialPortEntry>> read_tty_ports(const SysfsView& sysfs, const std::string& class_directory) {
  SystemResult<std::vector<std::string>> names = sysfs.list_directory(class_directory);
  if (!names) return std::unexpected(names.error());
  // Directory order is arbitrary; sorted names make ties between equal paths stable too.
  std::sort(names->begin(), names->end());
  std::vector<SerialPortEntry> ports;
  for (const std::string& name : *names) {
    if (std::optional<SerialPortEntry> port = read_entry(sysfs, class_directory, name)) {
      ports.push_back(std::move(*port));
    }
  }
  std::stable_sort(ports.begin(), ports.end(),
                   [](const SerialPortEntry& a, const SerialPortEntry& b) { return a.port_name < b.port_name; });
  return ports;
}

SystemResult<std::vector<SerialPortEntry>> list_serial_ports() { return read_tty_ports(system_sysfs()); }

}  // namespace zelkor::platform
