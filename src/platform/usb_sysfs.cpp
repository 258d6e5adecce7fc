#include "platform/usb_sysfs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "platform/unique_fd.hpp"
#include "platform/usb_device_attributes.hpp"

namespace zelkor::platform {
namespace {

struct DirectoryCloser {
  void operator()(DIR* stream) const noexcept { ::closedir(stream); }
};

// A sysfs attribute is at most one page; a longer file is not one, and cutting it could turn a
// number into another.
constexpr std::size_t kAttributeLimit = 4096;

// Out of descriptors or memory: the device is there, this listing cannot see it.
bool is_shortage(const std::error_code& error) {
  const int value = error.value();
  return value == EMFILE || value == ENFILE || value == ENOMEM;
}

SystemResult<UniqueFd> open_retrying(int directory, const char* name, int flags) {
  for (;;) {
    UniqueFd fd(::openat(directory, name, flags));
    if (fd) return fd;
    if (errno != EINTR) return fail_last();
  }
}

// The file's text, or nothing when it does not exist.
SystemResult<std::optional<std::string>> read_attribute(int directory, const char* name) {
  SystemResult<UniqueFd> fd = open_retrying(directory, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (!fd) {
    if (fd.error().value() == ENOENT) return std::optional<std::string>();
    return std::unexpected(fd.error());
  }
  struct stat status {};
  if (::fstat(fd->get(), &status) != 0) return fail_last();
  if (!S_ISREG(status.st_mode)) return fail(EINVAL);
  // One byte past the limit tells a full attribute from a longer file.
  std::string text(kAttributeLimit + 1, '\0');
  std::size_t length = 0;
  while (length < text.size()) {
    const ssize_t got = ::read(fd->get(), text.data() + length, text.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail_last();
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  if (length > kAttributeLimit) return fail(EFBIG);
  text.resize(length);
  return std::optional<std::string>(std::move(text));
}

struct AttributeFile {
  const char* name;
  std::optional<std::string> UsbDeviceAttributes::*field;
};

// uevent first: for an interface entry nothing else is read.
constexpr std::array<AttributeFile, 14> kAttributeFiles{{
    {"uevent", &UsbDeviceAttributes::uevent},
    {"busnum", &UsbDeviceAttributes::busnum},
    {"devnum", &UsbDeviceAttributes::devnum},
    {"devpath", &UsbDeviceAttributes::devpath},
    {"idVendor", &UsbDeviceAttributes::id_vendor},
    {"idProduct", &UsbDeviceAttributes::id_product},
    {"bcdDevice", &UsbDeviceAttributes::bcd_device},
    {"version", &UsbDeviceAttributes::version},
    {"bDeviceClass", &UsbDeviceAttributes::device_class},
    {"bDeviceSubClass", &UsbDeviceAttributes::device_subclass},
    {"bDeviceProtocol", &UsbDeviceAttributes::device_protocol},
    {"manufacturer", &UsbDeviceAttributes::manufacturer},
    {"product", &UsbDeviceAttributes::product},
    {"serial", &UsbDeviceAttributes::serial},
}};
constexpr std::size_t kRequiredFiles = 11;

// Nothing for a device that cannot be probed; an error only for a shortage.
SystemResult<std::optional<UsbDeviceInfo>> probe_directory(int directory) {
  UsbDeviceAttributes attributes;
  for (std::size_t i = 0; i < kAttributeFiles.size(); ++i) {
    SystemResult<std::optional<std::string>> text = read_attribute(directory, kAttributeFiles[i].name);
    if (!text && is_shortage(text.error())) return std::unexpected(text.error());
    if (!text) return std::optional<UsbDeviceInfo>();
    if (!*text && i < kRequiredFiles) return std::optional<UsbDeviceInfo>();
    attributes.*kAttributeFiles[i].field = std::move(*text);
  }
  return parse_usb_device(attributes);
}

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

SystemResult<std::optional<UsbDeviceInfo>> read_usb_device(std::string_view sysfs_device_dir) {
  const std::string path(sysfs_device_dir);
  SystemResult<UniqueFd> directory = open_retrying(AT_FDCWD, path.c_str(), kDirectoryFlags);
  if (!directory && is_shortage(directory.error())) return std::unexpected(directory.error());
  if (!directory) return std::optional<UsbDeviceInfo>();
  return probe_directory(directory->get());
}

SystemResult<std::vector<UsbDeviceInfo>> list_usb_devices(std::string_view devices_dir) {
  const std::string path(devices_dir);
  SystemResult<UniqueFd> directory = open_retrying(AT_FDCWD, path.c_str(), kDirectoryFlags);
  if (!directory) {
    if (directory.error().value() == ENOENT) return std::vector<UsbDeviceInfo>();
    return std::unexpected(directory.error());
  }
  const std::unique_ptr<DIR, DirectoryCloser> stream(::fdopendir(directory->get()));
  if (!stream) return fail_last();
  // The stream owns the descriptor now; the entries are opened relative to it.
  const int entries = directory->release();

  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) return fail_last();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());

  std::vector<UsbDeviceInfo> devices;
  for (const std::string& name : names) {
    // An entry that vanished since the directory was read is a device unplugged meanwhile; one
    // that cannot be opened for want of descriptors or memory is a device this listing missed.
    SystemResult<UniqueFd> device = open_retrying(entries, name.c_str(), kDirectoryFlags);
    if (!device && is_shortage(device.error())) return std::unexpected(device.error());
    if (!device) continue;
    SystemResult<std::optional<UsbDeviceInfo>> info = probe_directory(device->get());
    if (!info) return std::unexpected(info.error());
    if (*info) devices.push_back(std::move(**info));
  }
  return devices;
}

}  // namespace zelkor::platform
