/*
 * Answers the sysfs queries of the tty listing from path-keyed containers for directories, files,
 * links and failures. The building methods store paths literally and follow no links, so entries
 * must be placed at their real location below /sys/devices. The queries first look for a chosen
 * failure on the path as asked, then send it through `resolve`, which follows links but does not
 * test whether the result exists. Each query makes that test itself and picks the errno.
 */
#pragma once
// An in-memory sysfs for the tty listing: directories, files and symbolic links (absolute or
// relative, resolved as the kernel would), and paths whose every read fails with a chosen
// errno. Directory listings come in reverse order, so a reader that relies on order shows it.
// `add_device` and `add_tty` lay entries out as the kernel does.

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/sysfs_view.hpp"

namespace zelkor::testing {

class FakeSysfs : public platform::SysfsView {
 public:
  // Adds the directory and its ancestors, so "/sys/devices/a" also adds "/sys/devices" and "/sys".
  // The loop ends when `parent` gives an empty string for a top-level path.
  void dir(const std::string& path) {
    for (std::string at = path; !at.empty(); at = parent(at)) dirs_.insert(at);
  }
  void file(const std::string& path, std::string content) {
    dir(parent(path));
    files_[path] = std::move(content);
  }
  // The text is kept as given and its target need not exist; it is looked up only when a query
  // follows the link.
  void link(const std::string& path, std::string text) {
    dir(parent(path));
    links_[path] = std::move(text);
  }
  // The failure is bound to this spelling of the path. Only `read_file` also checks the resolved
  // path.
  void fail(const std::string& path, int error) { failing_[path] = error; }
  // Takes away just this one path. Entries below a removed directory stay readable, and a failure
  // set by `fail` stays in force.
  void remove(const std::string& path) {
    dirs_.erase(path);
    files_.erase(path);
    links_.erase(path);
  }

  // A device directory below /sys/devices with its subsystem link and attributes.
  void add_device(const std::string& path, const std::string& subsystem,
                  const std::map<std::string, std::string>& attributes = {}) {
    const std::string at = "/sys/devices/" + path;
    dir(at);
    // The target directory is not created here, so `link_text` can read the link, while
    // `canonical_path` gives ENOENT unless a test adds the target.
    if (!subsystem.empty()) link(at + "/subsystem", "../../../bus/" + subsystem);
    for (const auto& [name, content] : attributes) file(at + "/" + name, content);
  }

  // A tty class entry as the kernel makes it: a link to <parent>/tty/<name> whose `device`
  // link leads back up to the parent; without a parent, a virtual tty without `device`.
  // `attributes` replace the default uevent.
  void add_tty(const std::string& name, const std::string& parent_device,
               std::map<std::string, std::string> attributes = {}) {
    const std::string at = parent_device.empty() ? "/sys/devices/virtual/tty/" + name
                                                 : "/sys/devices/" + parent_device + "/tty/" + name;
    dir(at);
    // Three steps up from the entry leave <name>, tty and the parent itself. For parent "pci/usb1"
    // they reach /sys/devices/pci, and adding "usb1" leads back to the parent.
    if (!parent_device.empty()) link(at + "/device", "../../../" + last(parent_device));
    // Does nothing if the caller has passed a uevent, even an empty one.
    attributes.try_emplace("uevent", "MAJOR=188\nMINOR=0\nDEVNAME=" + name + "\n");
    for (const auto& [attribute, content] : attributes) file(at + "/" + attribute, content);
    // Cutting four characters drops "/sys", and two steps up from /sys/class/tty lead back to it,
    // giving "../../devices/...".
    link(std::string(kClass) + "/" + name, "../.." + at.substr(4));
  }

  static constexpr const char* kClass = "/sys/class/tty";

  // Gathers the direct children from all three containers. The set merges names that occur in more
  // than one, and walking it backwards gives the reverse order.
  platform::SystemResult<std::vector<std::string>> list_directory(const std::string& directory) const override {
    if (auto failure = failing(directory)) return platform::fail(*failure);
    auto resolved = resolve(directory);
    if (!resolved) return std::unexpected(resolved.error());
    if (!dirs_.contains(*resolved)) return platform::fail(ENOENT);
    std::set<std::string> names;
    auto collect = [&](const auto& paths) {
      for (const auto& entry : paths) {
        const std::string& path = key(entry);
        if (parent(path) == *resolved && path != *resolved) names.insert(last(path));
      }
    };
    collect(dirs_);
    collect(files_);
    collect(links_);
    return std::vector<std::string>(names.rbegin(), names.rend());
  }

  platform::SystemResult<std::string> canonical_path(const std::string& path) const override {
    if (auto failure = failing(path)) return platform::fail(*failure);
    auto resolved = resolve(path);
    if (!resolved) return resolved;
    // A dangling link resolves to a path that is in neither container and ends here as ENOENT.
    if (!dirs_.contains(*resolved) && !files_.contains(*resolved)) return platform::fail(ENOENT);
    return resolved;
  }

  platform::SystemResult<std::string> link_text(const std::string& path) const override {
    if (auto failure = failing(path)) return platform::fail(*failure);
    // Only the folder is resolved. Following the last component as well would lose the link whose
    // text is wanted.
    auto folder = resolve(parent(path));
    if (!folder) return folder;
    const auto found = links_.find(*folder + "/" + last(path));
    if (found == links_.end()) return platform::fail(ENOENT);
    return found->second;
  }

  platform::SystemResult<std::string> read_file(const std::string& path) const override {
    if (auto failure = failing(path)) return platform::fail(*failure);
    auto resolved = resolve(path);
    if (!resolved) return resolved;
    // Lets a failure set on the real file also strike when it is read through a link, such as the
    // class entry of a tty.
    if (auto failure = failing(*resolved)) return platform::fail(*failure);
    const auto found = files_.find(*resolved);
    if (found != files_.end()) return found->second;
    return platform::fail(dirs_.contains(*resolved) ? EISDIR : ENOENT);
  }

 private:
  // Gives an empty string both for a top-level path and for one without a slash; `resolve` uses
  // the empty string as the root.
  static std::string parent(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  static std::string last(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }
  // The two overloads let one lambda in `list_directory` walk the set of paths and the maps alike.
  static const std::string& key(const std::string& path) { return path; }
  template <class V>
  static const std::string& key(const std::pair<const std::string, V>& entry) {
    return entry.first;
  }

  std::optional<int> failing(const std::string& path) const {
    const auto found = failing_.find(path);
    return found == failing_.end() ? std::nullopt : std::optional<int>(found->second);
  }

  // Every component's links followed, "." and ".." applied.
  platform::SystemResult<std::string> resolve(const std::string& path, int depth = 0) const {
    // Counts how deeply links are nested, so a link that leads to itself ends in ELOOP instead of
    // endless recursion.
    if (depth > 16) return platform::fail(ELOOP);
    std::string at;
    // Skips the leading slash, so the path is taken as absolute. Doubled or trailing slashes give
    // empty parts, which are passed over.
    std::size_t start = 1;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const std::string part = path.substr(start, end - start);
      start = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        // `at` has its links followed already, so ".." leaves the real directory and not the one
        // the link was in. At the root it stays there.
        at = parent(at);
        continue;
      }
      const std::string next = at + "/" + part;
      const auto found = links_.find(next);
      if (found == links_.end()) {
        at = next;
        continue;
      }
      const std::string& target = found->second;
      // A relative target starts from the directory that holds the link. The result is fully
      // resolved, so the remaining parts can be added to it.
      auto followed = resolve(target.starts_with('/') ? target : at + "/" + target, depth + 1);
      if (!followed) return followed;
      at = *followed;
    }
    return at.empty() ? std::string("/") : at;
  }

  std::set<std::string> dirs_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> links_;
  std::map<std::string, int> failing_;
};

}  // namespace zelkor::testing
