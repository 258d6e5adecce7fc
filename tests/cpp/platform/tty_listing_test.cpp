// The tty listing on sysfs trees of our own: which entries are ports, their kinds, their
// paths and their order, and what an entry that cannot be read does to the listing.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "support/fake_sysfs.hpp"
#include "platform/tty_listing.hpp"
#include "support/port_entry_text.hpp"

namespace zelkor::platform {

namespace {

using testing::FakeSysfs;

// A USB device with one interface, as a USB serial adapter sits: 1-1 below the root hub usb1
// below the controller's PCI function.
void usb_adapter(FakeSysfs& sysfs, const std::string& device = "1-1",
                 std::map<std::string, std::string> identity = {{"idVendor", "0403\n"},
                                                                {"idProduct", "6001\n"},
                                                                {"serial", "A10K5\n"},
                                                                {"manufacturer", "FTDI\n"},
                                                                {"product", "FT232R USB UART\n"}}) {
  const std::string controller = "pci0000:00/0000:00:14.0";
  sysfs.add_device(controller, "pci");
  // The root hub has ids of its own, so a search that climbs past the adapter would show up as
  // 1d6b:0002 instead of 0403:6001. The interface added last has none, so a reader must climb at
  // least one level from it.
  sysfs.add_device(controller + "/usb1", "usb", {{"idVendor", "1d6b\n"}, {"idProduct", "0002\n"}});
  sysfs.add_device(controller + "/usb1/" + device, "usb", identity);
  sysfs.add_device(controller + "/usb1/" + device + "/" + device + ":1.0", "usb");
}

// Spells out the interface path that usb_adapter builds for its default device 1-1; the two must
// change together.
const std::string kInterface = "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0";

// What the default identity must read as: the hex text 0403 becomes the number 0x0403, and the
// closing newline of each text is gone.
UsbPort ftdi() { return {0x0403, 0x6001, "A10K5", "FTDI", "FT232R USB UART"}; }

using namespace std::string_literals;

struct ListingCase {
  const char* name;
  std::function<void(FakeSysfs&)> build;
  std::optional<SerialPortEntry> expected;  // nullopt: the entry is left out
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class TtyEntryTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(TtyEntryTest, ListsOrLeavesOut) {
  FakeSysfs sysfs;
  // Made even for cases that list nothing, since a missing class directory is an error and not an
  // empty listing.
  sysfs.dir(FakeSysfs::kClass);
  GetParam().build(sysfs);
  SystemResult<std::vector<SerialPortEntry>> ports = read_tty_ports(sysfs);
  ASSERT_TRUE(ports.has_value()) << ports.error().message();
  if (GetParam().expected) {
    ASSERT_EQ(ports->size(), 1u);
    EXPECT_EQ(ports->front(), *GetParam().expected);
  } else {
    EXPECT_TRUE(ports->empty()) << ports->front().port_name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, TtyEntryTest,
    ::testing::Values(
        ListingCase{"usb_serial_below_its_interface",
                    [](FakeSysfs& s) {
                      usb_adapter(s);
                      // Here a port device sits between the interface and the tty, so the climb to
                      // 1-1 is one level longer than in the ACM case below.
                      s.add_device(kInterface + "/ttyUSB0", "usb-serial");
                      s.add_tty("ttyUSB0", kInterface + "/ttyUSB0");
                    },
                    SerialPortEntry{"/dev/ttyUSB0", ftdi()}},
        ListingCase{"acm_whose_device_is_the_interface",
                    [](FakeSysfs& s) {
                      usb_adapter(s);
                      s.add_tty("ttyACM0", kInterface);
                    },
                    SerialPortEntry{"/dev/ttyACM0", ftdi()}},
        ListingCase{"usb_without_strings_and_with_unreadable_ids",
                    [](FakeSysfs& s) {
                      // A vendor id that is not hex and a product id that is absent both become 0,
                      // and the port still counts as USB. The search must stop at 1-1 and not go
                      // on to the hub's 1d6b:0002. Absent texts become nullopt.
                      usb_adapter(s, "1-1", {{"idVendor", "zz\n"}});
                      s.add_tty("ttyACM0", kInterface);
                    },
                    SerialPortEntry{"/dev/ttyACM0", UsbPort{0, 0, std::nullopt, std::nullopt, std::nullopt}}},
        ListingCase{"usb_texts_lose_one_newline_and_invalid_utf8",
                    [](FakeSysfs& s) {
                      // The serial ends in two newlines and loses just one. An empty manufacturer
                      // stays an empty string, unlike the absent one above, which is nullopt. The
                      // lone byte ff becomes the replacement character U+FFFD, ef bf bd in UTF-8.
                      usb_adapter(s, "1-1",
                                  {{"idVendor", "2341\n"},
                                   {"idProduct", "0043\n"},
                                   {"serial", "85\n\n"},
                                   {"manufacturer", ""},
                                   {"product", "Uno\xff\n"}});
                      s.add_tty("ttyACM0", kInterface);
                    },
                    SerialPortEntry{"/dev/ttyACM0", UsbPort{0x2341, 0x0043, "85\n", "", "Uno\xef\xbf\xbd"}}},
        // Since kernel 6.5: the link points at a serial-base port below a port device.
        ListingCase{"pci_card_below_serial_base",
                    [](FakeSysfs& s) {
                      s.add_device("pci0000:00/0000:00:1c.0", "pci");
                      s.add_device("pci0000:00/0000:00:1c.0/0000:03:00.0", "pci");
                      s.add_device("pci0000:00/0000:00:1c.0/0000:03:00.0/0000:03:00.0:0", "serial-base");
                      // The two serial-base levels do not settle the kind; the search has to pass
                      // them to reach the PCI function 0000:03:00.0. Type 4 and console N let the
                      // entry through.
                      s.add_device("pci0000:00/0000:00:1c.0/0000:03:00.0/0000:03:00.0:0/0000:03:00.0:0.0",
                                   "serial-base");
                      s.add_tty("ttyS4", "pci0000:00/0000:00:1c.0/0000:03:00.0/0000:03:00.0:0/0000:03:00.0:0.0",
                                {{"type", "4\n"}, {"console", "N\n"}});
                    },
                    SerialPortEntry{"/dev/ttyS4", PciPort{}}},
        ListingCase{"platform_uart_is_unknown",
                    [](FakeSysfs& s) {
                      s.add_device("platform/fe201000.serial", "amba");
                      s.add_tty("ttyAMA0", "platform/fe201000.serial");
                    },
                    SerialPortEntry{"/dev/ttyAMA0", UnknownPort{}}},
        ListingCase{"rfcomm_without_device_is_bluetooth",
                    [](FakeSysfs& s) { s.add_tty("rfcomm0", ""); },
                    SerialPortEntry{"/dev/rfcomm0", BluetoothPort{}}},
        // Bound to an adapter that hangs off USB, it is still a Bluetooth port.
        ListingCase{"rfcomm_on_a_usb_adapter_is_bluetooth",
                    [](FakeSysfs& s) {
                      // The USB ancestors alone would make this a UsbPort, so the Bluetooth check
                      // has to win over the climb.
                      usb_adapter(s);
                      s.add_device(kInterface + "/bluetooth/hci0", "bluetooth");
                      s.add_tty("rfcomm1", kInterface + "/bluetooth/hci0");
                    },
                    SerialPortEntry{"/dev/rfcomm1", BluetoothPort{}}},
        ListingCase{"virtual_tty_without_device", [](FakeSysfs& s) { s.add_tty("tty0", ""); }, std::nullopt},
        ListingCase{"placeholder_uart_of_type_0",
                    [](FakeSysfs& s) {
                      s.add_device("platform/serial8250", "platform");
                      s.add_device("platform/serial8250/serial8250:0", "serial-base");
                      s.add_device("platform/serial8250/serial8250:0/serial8250:0.1", "serial-base");
                      // The device and console N would both let this entry in; type 0 alone keeps
                      // it out.
                      s.add_tty("ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1",
                                {{"type", "0\n"}, {"console", "N\n"}});
                    },
                    std::nullopt},
        ListingCase{"active_kernel_console",
                    [](FakeSysfs& s) {
                      s.add_device("pnp0/00:00", "pnp");
                      // Type 4 passes, so the Y is what leaves the entry out.
                      s.add_tty("ttyS0", "pnp0/00:00", {{"type", "4\n"}, {"console", "Y\n"}});
                    },
                    std::nullopt},
        ListingCase{"console_flag_unreadable",
                    [](FakeSysfs& s) {
                      // The content says N, but reading it fails, and a flag that cannot be read
                      // counts against the port. Cases that give no console attribute are still
                      // listed.
                      s.add_device("pnp0/00:00", "pnp");
                      s.add_tty("ttyS0", "pnp0/00:00", {{"console", "N\n"}});
                      s.fail("/sys/class/tty/ttyS0/console", EIO);
                    },
                    std::nullopt},
        ListingCase{"type_unreadable",
                    [](FakeSysfs& s) {
                      s.add_device("pnp0/00:00", "pnp");
                      s.add_tty("ttyS0", "pnp0/00:00", {{"type", "4\n"}});
                      s.fail("/sys/class/tty/ttyS0/type", EACCES);
                    },
                    std::nullopt},
        ListingCase{"vanished_device_directory",
                    [](FakeSysfs& s) {
                      s.add_device("pnp0/00:00", "pnp");
                      s.add_tty("ttyS2", "pnp0/00:00");
                      // The entry stays in the class directory while its device goes, as when an
                      // adapter is unplugged during the listing. It is dropped, and the listing as
                      // a whole still succeeds.
                      s.remove("/sys/devices/pnp0/00:00/tty/ttyS2/device");
                    },
                    std::nullopt},
        ListingCase{"uevent_gone",
                    [](FakeSysfs& s) {
                      s.add_device("pnp0/00:00", "pnp");
                      s.add_tty("ttyS2", "pnp0/00:00");
                      // With the whole file gone there is no falling back to the name, although a
                      // uevent with an empty DEVNAME does fall back, two cases below.
                      s.remove("/sys/devices/pnp0/00:00/tty/ttyS2/uevent");
                    },
                    std::nullopt},
        ListingCase{"path_from_devname",
                    [](FakeSysfs& s) {
                      s.add_device("platform/uart", "platform");
                      // The value may hold a slash and stand between other lines; /dev/ goes
                      // before it and the tty's own name is not used.
                      s.add_tty("ttyX0", "platform/uart", {{"uevent", "MAJOR=4\nDEVNAME=serial/port0\nMINOR=1\n"}});
                    },
                    SerialPortEntry{"/dev/serial/port0", UnknownPort{}}},
        ListingCase{"path_from_the_name_without_devname",
                    [](FakeSysfs& s) {
                      s.add_device("platform/uart", "platform");
                      // An empty DEVNAME counts as none, so the path comes from ttyX0.
                      s.add_tty("ttyX0", "platform/uart", {{"uevent", "MAJOR=4\nMINOR=1\nDEVNAME=\n"}});
                    },
                    SerialPortEntry{"/dev/ttyX0", UnknownPort{}}},
        ListingCase{"nul_in_the_devname",
                    [](FakeSysfs& s) {
                      // The s suffix keeps the bytes after the NUL, where a plain literal would
                      // end. Cut there, the path would read /dev/ttyX0, which is not what the
                      // uevent says, so the entry is left out.
                      s.add_device("platform/uart", "platform");
                      s.add_tty("ttyX0", "platform/uart",
                                {{"uevent", "MAJOR=4\nDEVNAME=ttyX0\0x\nMINOR=1\n"s}});
                    },
                    std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TtyListingTest, SortsPathsInByteOrderWhateverTheDirectoryOrder) {
  FakeSysfs sysfs;
  usb_adapter(sysfs);
  for (const char* name : {"ttyUSB2", "ttyUSB10", "ttyUSB0", "ttyACM0"}) {
    sysfs.add_device(kInterface + "/" + name, "usb-serial");
    sysfs.add_tty(name, kInterface + "/" + name);
  }
  sysfs.add_tty("rfcomm0", "");
  // Neither this entry nor rfcomm0 has a device, but only rfcomm0 is a port: six names go in and
  // five paths come out.
  sysfs.add_tty("console", "");
  SystemResult<std::vector<SerialPortEntry>> ports = read_tty_ports(sysfs);
  ASSERT_TRUE(ports.has_value());
  std::vector<std::string> paths;
  for (const SerialPortEntry& port : *ports) paths.push_back(port.port_name);
  // Bytes are compared, not numbers: ttyUSB10 comes before ttyUSB2 because the character 1 sorts
  // before 2.
  EXPECT_EQ(paths, (std::vector<std::string>{"/dev/rfcomm0", "/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB10",
                                             "/dev/ttyUSB2"}));
}

TEST(TtyListingTest, FailsOnlyWhenTheClassDirectoryCannotBeRead) {
  FakeSysfs missing;
  EXPECT_EQ(read_tty_ports(missing).error(), std::errc::no_such_file_or_directory);
  FakeSysfs refused;
  // There is a port to list, but the directory that names it cannot be read: the caller must get
  // that error and not an empty listing, which stands for a machine without ports.
  refused.add_tty("rfcomm0", "");
  refused.fail(FakeSysfs::kClass, EACCES);
  EXPECT_EQ(read_tty_ports(refused).error(), std::errc::permission_denied);
  FakeSysfs empty;
  empty.dir(FakeSysfs::kClass);
  SystemResult<std::vector<SerialPortEntry>> none = read_tty_ports(empty);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace zelkor::platform
