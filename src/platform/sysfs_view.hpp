#pragma once
// What the tty listing reads of sysfs, behind an interface so that tests can feed it a tree of
// their own: directory listings, link targets and file contents, each a system result. The real
// view reads the filesystem and never writes.

#include <string>
#include <vector>

#include "platform/system_result.hpp"

namespace zelkor::platform {

class SysfsView {
 public:
  virtual ~SysfsView() = default;

  // The names in `directory`, without "." and "..", in the order the system gives them.
  virtual SystemResult<std::vector<std::string>> list_directory(const std::string& directory) const = 0;
  // The absolute path `path` leads to with every link followed (realpath).
  virtual SystemResult<std::string> canonical_path(const std::string& path) const = 0;
  // The text of the symbolic link at `path`, unresolved: its target need not exist.
  virtual SystemResult<std::string> link_text(const std::string& path) const = 0;
  // The whole content of the file at `path`; a sysfs attribute is at most a page.
  virtual SystemResult<std::string> read_file(const std::string& path) const = 0;
};

// The machine's filesystem.
const SysfsView& system_sysfs();

}  // namespace zelkor::platform
