#pragma once
// Facts about the test process itself: its open descriptors and its network namespace.

#include <dirent.h>
#include <sys/stat.h>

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

}  // namespace zelkor::testing
