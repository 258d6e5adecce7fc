// The sysfs USB reader on fixture trees under a temporary directory, laid out as the kernel lays
// out /sys/bus/usb/devices: entries that link into a device tree, attribute files in its formats.

#include "platform/usb_sysfs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "support/test_process.hpp"

namespace zelkor::platform {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

Files device_files(const std::string& busnum, const std::string& devnum, const std::string& vendor) {
  return {{"uevent", "MAJOR=189\nMINOR=1\nDEVTYPE=usb_device\nDRIVER=usb\n"},
          {"busnum", busnum + "\n"},
          {"devnum", devnum + "\n"},
          {"devpath", "1\n"},
          {"idVendor", vendor + "\n"},
          {"idProduct", "0001\n"},
          {"bcdDevice", "0100\n"},
          {"version", " 2.00\n"},
          {"bDeviceClass", "00\n"},
          {"bDeviceSubClass", "00\n"},
          {"bDeviceProtocol", "00\n"},
          {"bNumInterfaces", " 1\n"},
          {"speed", "12\n"},
          {"product", "Widget\n"}};
}

class UsbSysfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zelkor-usb-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    fs::create_directories(devices());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path devices() const { return root_ / "bus/usb/devices"; }

  // The device's directory in the tree, linked from the devices directory as `entry`.
  fs::path add(const std::string& entry, const Files& files) {
    const fs::path directory = root_ / "devices/pci0000:00/usb1" / entry;
    fs::create_directories(directory);
    for (const auto& [file, text] : files) std::ofstream(directory / file, std::ios::binary) << text;
    fs::create_directory_symlink(directory, devices() / entry);
    return directory;
  }

  fs::path root_;
};

TEST_F(UsbSysfsTest, ListsDevicesInByteOrderOfTheirNames) {
  add("usb1", device_files("1", "1", "1d6b"));
  add("1-2", device_files("1", "3", "0002"));
  add("1-10", device_files("1", "4", "0010"));
  add("1-1", device_files("1", "2", "0001"));
  add("1-1:1.0", {{"uevent", "DEVTYPE=usb_interface\nINTERFACE=255/0/0\n"}, {"bInterfaceClass", "ff\n"}});
  fs::create_directory_symlink(root_ / "devices/gone", devices() / "1-3");  // unplugged since

  const int descriptors = testing::open_fd_count();
  const auto listed = list_usb_devices(devices().string());
  EXPECT_EQ(testing::open_fd_count(), descriptors);
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  std::vector<std::uint16_t> vendors;
  for (const auto& info : *listed) vendors.push_back(info.vendor_id);
  EXPECT_EQ(vendors, (std::vector<std::uint16_t>{0x0001, 0x0010, 0x0002, 0x1d6b}));
  EXPECT_EQ(listed->front().registry_id, usb_registry_id(1, 2));
  EXPECT_EQ(listed->front().product, "Widget");
  EXPECT_EQ(listed->front().manufacturer, std::nullopt);
}

TEST_F(UsbSysfsTest, WithoutADevicesDirectoryTheListIsEmpty) {
  const auto listed = list_usb_devices((root_ / "bus/usb-absent/devices").string());
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
}

TEST_F(UsbSysfsTest, ADevicesPathThatCannotBeReadGivesItsErrno) {
  std::ofstream(root_ / "not-a-directory") << "x";
  const auto listed = list_usb_devices((root_ / "not-a-directory").string());
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().value(), ENOTDIR);
}

// The listing holds the devices directory, a device's directory and one attribute at a time:
// with fewer spare descriptors it fails rather than leave out devices that are there.
class UsbSysfsShortageTest : public UsbSysfsTest, public ::testing::WithParamInterface<int> {};

TEST_P(UsbSysfsShortageTest, ListingOutOfDescriptorsFailsWithEmfile) {
  add("1-1", device_files("1", "2", "0001"));
  add("1-2", device_files("1", "3", "0002"));
  const int spare = GetParam();
  SystemResult<std::vector<UsbDeviceInfo>> listed;
  {
    const testing::SpareDescriptors limit(spare);
    listed = list_usb_devices(devices().string());
  }
  if (spare < 3) {
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().value(), EMFILE);
  } else {
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    EXPECT_EQ(listed->size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Spare, UsbSysfsShortageTest, ::testing::Values(0, 1, 2, 3));

TEST_F(UsbSysfsTest, ReadsOneDeviceDirectoryByPath) {
  const fs::path directory = add("2-1", device_files("2", "5", "abcd"));
  const auto info = read_usb_device(directory.string()).value();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->registry_id, usb_registry_id(2, 5));
  EXPECT_EQ(info->vendor_id, 0xabcd);
  EXPECT_EQ(read_usb_device((devices() / "2-1").string()).value(), info);
  EXPECT_EQ(read_usb_device((root_ / "devices/nothing").string()).value(), std::nullopt);
  // The directory and one attribute at a time: with fewer spare descriptors the device is not
  // taken for gone.
  for (int spare = 0; spare < 2; ++spare) {
    SCOPED_TRACE("spare descriptors: " + std::to_string(spare));
    SystemResult<std::optional<UsbDeviceInfo>> short_of_descriptors;
    {
      const testing::SpareDescriptors limit(spare);
      short_of_descriptors = read_usb_device(directory.string());
    }
    ASSERT_FALSE(short_of_descriptors.has_value());
    EXPECT_EQ(short_of_descriptors.error().value(), EMFILE);
  }
}

// One attribute file replaced by something that is not a plain attribute.
struct FileCase {
  const char* name;
  const char* file;
  std::function<void(const fs::path& path)> plant;
  bool probed;
};

class UsbSysfsFileTest : public UsbSysfsTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(UsbSysfsFileTest, DecidesWhetherTheDeviceIsProbed) {
  Files files = device_files("1", "9", "1234");
  files.erase(GetParam().file);
  const fs::path directory = add("1-4", files);
  GetParam().plant(directory / GetParam().file);
  EXPECT_EQ(read_usb_device(directory.string()).value().has_value(), GetParam().probed);
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

INSTANTIATE_TEST_SUITE_P(
    Cases, UsbSysfsFileTest,
    ::testing::Values(
        FileCase{"required_file_absent", "bcdDevice", [](const fs::path&) {}, false},
        FileCase{"string_file_absent", "product", [](const fs::path&) {}, true},
        FileCase{"symlink_not_followed", "idVendor",
                 [](const fs::path& path) {
                   write(path.parent_path() / "real", "1234\n");
                   fs::create_symlink("real", path);
                 },
                 false},
        // Opened non-blocking, found not to be a regular file: no hang.
        FileCase{"fifo_refused", "serial", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
                 false},
        FileCase{"directory_refused", "manufacturer", [](const fs::path& path) { fs::create_directory(path); },
                 false},
        FileCase{"page_sized_string_read", "product",
                 [](const fs::path& path) { write(path, std::string(4095, 'w') + "\n"); }, true},
        FileCase{"longer_than_a_page_refused", "product",
                 [](const fs::path& path) { write(path, std::string(4096, 'w') + "\n"); }, false},
        FileCase{"longer_number_not_cut", "idVendor",
                 [](const fs::path& path) { write(path, std::string(4096, '0') + "1\n"); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelkor::platform
