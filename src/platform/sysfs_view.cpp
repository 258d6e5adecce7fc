#include "platform/sysfs_view.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/unique_fd.hpp"

namespace zelkor::platform {
namespace {

// Far above any attribute; a file that keeps giving is cut off instead of filling memory.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

class SystemSysfs final : public SysfsView {
 public:
  SystemResult<std::vector<std::string>> list_directory(const std::string& directory) const override {
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
    if (!dir) return fail_last();
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return fail_last();
        return names;
      }
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      names.emplace_back(entry->d_name);
    }
  }

  SystemResult<std::string> canonical_path(const std::string& path) const override {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return fail_last();
    return std::string(resolved);
  }

  SystemResult<std::string> link_text(const std::string& path) const override {
    char text[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), text, sizeof text);
    if (length < 0) return fail_last();
    if (static_cast<std::size_t>(length) == sizeof text) return fail(ENAMETOOLONG);
    return std::string(text, static_cast<std::size_t>(length));
  }

  SystemResult<std::string> read_file(const std::string& path) const override {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail_last();
    std::string content;
    char chunk[4096];
    while (content.size() < kMaxFileBytes) {
      const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail_last();
      if (got == 0) break;
      content.append(chunk, static_cast<std::size_t>(got));
    }
    if (content.size() > kMaxFileBytes) content.resize(kMaxFileBytes);
    return content;
  }
};

}  // namespace

const SysfsView& system_sysfs() {
  static const SystemSysfs sysfs;
  return sysfs;
}

}  // namespace zelkor::platform
