// The USB uevent reader on datagrams built here as the kernel builds them: a table of what
// counts as an arrival or a removal and what does not, and the datagram cut at every offset.

#include "platform/uevent.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelkor::platform {
namespace {

constexpr const char* kDevpath = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";

// "header\0field\0…field\0", as the kernel sends it.
std::vector<std::uint8_t> datagram(const std::vector<std::string>& parts) {
  std::vector<std::uint8_t> bytes;
  for (const std::string& part : parts) {
    bytes.insert(bytes.end(), part.begin(), part.end());
    bytes.push_back(0);
  }
  return bytes;
}

// The fields of a USB device's uevent in the kernel's order.
std::vector<std::string> usb_device(const std::string& action, const std::string& devpath = kDevpath) {
  return {action + "@" + devpath, "ACTION=" + action, "DEVPATH=" + devpath, "SUBSYSTEM=usb", "MAJOR=189",
          "MINOR=1", "DEVNAME=bus/usb/001/010", "DEVTYPE=usb_device", "PRODUCT=46d/c52b/1211", "TYPE=0/0/0",
          "BUSNUM=001", "DEVNUM=010", "SEQNUM=2345"};
}

std::vector<std::string> replaced(std::vector<std::string> parts, const std::string& key, const std::string& field) {
  for (std::string& part : parts) {
    if (part.starts_with(key)) part = field;
  }
  return parts;
}

std::vector<std::string> without(std::vector<std::string> parts, const std::string& key) {
  std::erase_if(parts, [&](const std::string& part) { return part.starts_with(key); });
  return parts;
}

std::vector<std::string> with(std::vector<std::string> parts, const std::string& field) {
  parts.push_back(field);
  return parts;
}

UsbUevent removal(std::uint32_t busnum, std::uint32_t devnum, const std::string& devpath = kDevpath) {
  return {UsbUeventAction::Remove, devpath, busnum, devnum};
}

struct Case {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::optional<UsbUevent> expected;
};

std::vector<Case> cases() {
  const auto remove = usb_device("remove");
  return {
      {"an arrival names its directory", datagram(usb_device("add")), UsbUevent{UsbUeventAction::Add, kDevpath, 0, 0}},
      {"a removal names its bus and address, decimal with leading zeros", datagram(remove), removal(1, 10)},
      {"an arrival needs no bus number", datagram(without(usb_device("add"), "BUSNUM=")),
       UsbUevent{UsbUeventAction::Add, kDevpath, 0, 0}},
      {"a root hub",
       datagram(replaced(replaced(usb_device("remove", "/devices/pci0000:00/0000:00:14.0/usb3"),
                                  "BUSNUM=", "BUSNUM=003"),
                         "DEVNUM=", "DEVNUM=001")),
       removal(3, 1, "/devices/pci0000:00/0000:00:14.0/usb3")},
      {"a name with two dots inside is no parent step",
       datagram(usb_device("add", "/devices/platform/a..b/usb1/1-1")),
       UsbUevent{UsbUeventAction::Add, "/devices/platform/a..b/usb1/1-1", 0, 0}},
      {"the largest bus number", datagram(replaced(remove, "BUSNUM=", "BUSNUM=4294967295")),
       removal(4294967295u, 10)},

      {"bind is about a driver", datagram(usb_device("bind")), std::nullopt},
      {"unbind is about a driver", datagram(usb_device("unbind")), std::nullopt},
      {"change", datagram(usb_device("change")), std::nullopt},
      {"an action that only begins with add", datagram(usb_device("addx")), std::nullopt},
      {"an interface", datagram(replaced(usb_device("add"), "DEVTYPE=", "DEVTYPE=usb_interface")), std::nullopt},
      {"another subsystem", datagram(replaced(usb_device("add"), "SUBSYSTEM=", "SUBSYSTEM=tty")), std::nullopt},
      {"no device type", datagram(without(usb_device("add"), "DEVTYPE=")), std::nullopt},
      {"no subsystem", datagram(without(usb_device("add"), "SUBSYSTEM=")), std::nullopt},
      {"a header for another action", datagram(replaced(usb_device("add"), "add@", "remove@" + std::string(kDevpath))),
       std::nullopt},
      {"a header for another path", datagram(replaced(usb_device("add"), "add@", "add@/devices/usb9/9-1")),
       std::nullopt},
      {"a header without @", datagram(replaced(usb_device("add"), "add@", "add")), std::nullopt},
      {"a path outside /devices", datagram(usb_device("add", "/bus/usb/devices/1-2")), std::nullopt},
      {"a path that climbs out", datagram(usb_device("add", "/devices/../../etc")), std::nullopt},
      {"a path that ends climbing", datagram(usb_device("add", "/devices/usb1/..")), std::nullopt},
      {"DEVPATH twice", datagram(with(usb_device("add"), "DEVPATH=/devices/usb9/9-1")), std::nullopt},
      {"DEVTYPE twice, even alike", datagram(with(usb_device("add"), "DEVTYPE=usb_device")), std::nullopt},
      {"a removal without its bus", datagram(without(remove, "BUSNUM=")), std::nullopt},
      {"a removal without its address", datagram(without(remove, "DEVNUM=")), std::nullopt},
      {"a signed bus number", datagram(replaced(remove, "BUSNUM=", "BUSNUM=+1")), std::nullopt},
      {"a hexadecimal address", datagram(replaced(remove, "DEVNUM=", "DEVNUM=0x1")), std::nullopt},
      {"an empty address", datagram(replaced(remove, "DEVNUM=", "DEVNUM=")), std::nullopt},
      {"a bus number past 32 bits", datagram(replaced(remove, "BUSNUM=", "BUSNUM=4294967296")), std::nullopt},
      {"udev's relay", datagram(with({"libudev"}, "ACTION=add")), std::nullopt},
      {"an empty datagram", {}, std::nullopt},
  };
}

TEST(PlatformUevent, ReadsArrivalsAndRemovalsOfUsbDevicesOnly) {
  for (const Case& c : cases()) {
    EXPECT_EQ(parse_usb_uevent(c.bytes), c.expected) << c.name;
  }
}

TEST(PlatformUevent, ADatagramCutAnywhereGivesNothingOrTheSameEvent) {
  for (const auto& parts : {usb_device("add"), usb_device("remove")}) {
    const std::vector<std::uint8_t> whole = datagram(parts);
    const std::optional<UsbUevent> expected = parse_usb_uevent(whole);
    ASSERT_TRUE(expected);
    for (std::size_t size = 0; size < whole.size(); ++size) {
      const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
      const std::optional<UsbUevent> got = parse_usb_uevent(cut);
      // A cut at a field's end may still hold every field that is read.
      if (got) {
        EXPECT_EQ(got, expected) << "cut at " << size;
      }
      if (size == 0 || whole[size - 1] != 0) {
        EXPECT_FALSE(got) << "cut inside a field at " << size;
      }
    }
  }
}

}  // namespace
}  // namespace zelkor::platform
