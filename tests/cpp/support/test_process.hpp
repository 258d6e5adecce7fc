#pragma once
// Facts about the test process itself: its open descriptors, its descriptor limit and its
// network and mount namespaces.

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cstdlib>
#include <string>

namespace zelkor::testing {

inline int open_fd_count() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// While it exists, exactly `spare` more descriptors can be opened: the soft limit sits just past
// the `spare`th free descriptor number. The old limit comes back when it goes.
class SpareDescriptors {
 public:
  explicit SpareDescriptors(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int limit = 0;
    for (int free_seen = 0; free_seen < spare || ::fcntl(limit, F_GETFD) != -1; ++limit) {
      if (::fcntl(limit, F_GETFD) == -1) ++free_seen;
    }
    const rlimit lowered{static_cast<rlim_t>(limit), saved_.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~SpareDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  SpareDescriptors(const SpareDescriptors&) = delete;
  SpareDescriptors& operator=(const SpareDescriptors&) = delete;

 private:
  rlimit saved_{};
};

// The harness's guard: this process is in the namespace it made (ZELKOR_NETNS_INODE), not the
// machine's own (ZELKOR_HOST_NETNS_INODE); /proc/1/ns/net cannot be read here to compare with.
inline bool in_harness_namespace() {
  const char* made = std::getenv("ZELKOR_NETNS_INODE");
  const char* host = std::getenv("ZELKOR_HOST_NETNS_INODE");
  struct stat own {};
  if (made == nullptr || host == nullptr || ::stat("/proc/self/ns/net", &own) != 0) return false;
  const std::string inode = std::to_string(own.st_ino);
  return inode == made && inode != host;
}

inline bool is_tmpfs(const char* path) {
  struct statfs fs {};
  return ::statfs(path, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// The serial fixture world's guard (tests/python/serial_world.py): this process is in the mount
// namespace the world made (ZELKOR_MNTNS_INODE), not the machine's own, and /dev and the tty
// class are its tmpfs fixtures, so no real port can be listed or opened from here.
inline bool in_serial_world() {
  const char* made = std::getenv("ZELKOR_MNTNS_INODE");
  const char* host = std::getenv("ZELKOR_HOST_MNTNS_INODE");
  struct stat own {};
  if (made == nullptr || host == nullptr || ::stat("/proc/self/ns/mnt", &own) != 0) return false;
  const std::string inode = std::to_string(own.st_ino);
  return inode == made && inode != host && is_tmpfs("/dev") && (is_tmpfs("/sys/class/tty") || is_tmpfs("/sys/class"));
}

}  // namespace zelkor::testing
