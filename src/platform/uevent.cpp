/*
 * Splits one datagram into NUL-terminated pieces held as views into the caller's bytes, then
 * decides whether they describe a USB arrival or removal. The first piece is the header; the loop
 * files the others by key in an array indexed by Field. Judgement waits until the whole datagram
 * is split, so field order does not matter. Only the device path is copied, into the event.
 */
#include "platform/uevent.hpp"

#include <array>
#include <cstddef>
#include <string_view>

#include "base/unsigned_number.hpp"

namespace zelkor::platform {
namespace {

// The fields this reader uses, each of which must appear exactly once.
enum Field : std::size_t {
  Action,
  Devpath,
  Subsystem,
  Devtype,
  Busnum,
  Devnum,
  // Sizes both the key table and the array of found values, so it stays last.
  FieldCount,
};
// Same order as Field, because the index of the matching key is the slot its value goes to. The
// "=" belongs to the key: "DEVPATH_OLD=x" does not match "DEVPATH=".
constexpr std::array<std::string_view, FieldCount> kKeys{"ACTION=", "DEVPATH=", "SUBSYSTEM=",
                                                         "DEVTYPE=", "BUSNUM=", "DEVNUM="};

// Digits only: the sign that parse_unsigned allows is not the kernel's format.
std::optional<std::uint32_t> decimal(const std::optional<std::string_view>& text) {
  if (!text || text->empty() || text->front() < '0' || text->front() > '9') return std::nullopt;
  const auto value = parse_unsigned(*text, 32, 10);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// A path that stays below /sys/devices once "/sys" is put in front of it.
bool is_device_path(std::string_view path) {
  constexpr std::string_view root = "/devices/";
  if (!path.starts_with(root)) return false;
  path.remove_prefix(root.size());
  for (;;) {
    const std::size_t slash = path.find('/');
    // Without a further slash this takes the whole remainder, so the last component is checked
    // too. Only an exact ".." is refused; "..a" passes.
    if (path.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

std::optional<UsbUevent> parse_usb_uevent(std::span<const std::uint8_t> datagram) {
  const std::string_view bytes(reinterpret_cast<const char*>(datagram.data()), datagram.size());
  if (bytes.empty() || bytes.back() != '\0') return std::nullopt;

  std::string_view rest = bytes.substr(0, bytes.size() - 1);
  const std::size_t header_end = rest.find('\0');
  const std::string_view header = rest.substr(0, header_end);
  rest = header_end == std::string_view::npos ? std::string_view() : rest.substr(header_end + 1);

  std::array<std::optional<std::string_view>, FieldCount> fields;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    for (std::size_t i = 0; i < FieldCount; ++i) {
      if (!field.starts_with(kKeys[i])) continue;
      if (fields[i]) return std::nullopt;
      fields[i] = field.substr(kKeys[i].size());
    }
  }

  // An absent field compares unequal to a text, so this also refuses datagrams lacking either one.
  if (fields[Subsystem] != "usb" || fields[Devtype] != "usb_device") return std::nullopt;
  if (!fields[Action] || !fields[Devpath] || !is_device_path(*fields[Devpath])) return std::nullopt;
  const std::size_t at = header.find('@');
  if (at == std::string_view::npos || header.substr(0, at) != *fields[Action] ||
      header.substr(at + 1) != *fields[Devpath]) {
    return std::nullopt;
  }

  UsbUevent event;
  event.devpath = std::string(*fields[Devpath]);
  if (*fields[Action] == "add") {
    event.action = UsbUeventAction::Add;
    return event;
  }
  // An arrival has returned by now, so a malformed BUSNUM or DEVNUM rejects only a removal.
  if (*fields[Action] != "remove") return std::nullopt;
  const auto bus = decimal(fields[Busnum]);
  const auto dev = decimal(fields[Devnum]);
  if (!bus || !dev) return std::nullopt;
  event.action = UsbUeventAction::Remove;
  event.busnum = *bus;
  event.devnum = *dev;
  return event;
}

}  // namespace zelkor::platform
