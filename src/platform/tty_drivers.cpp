#include "platform/tty_drivers.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>

#include "platform/unique_fd.hpp"

namespace zelkor::platform {
namespace {

// The next blank-separated field of `line`, consumed; empty when none is left.
std::string_view next_field(std::string_view& line) {
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = std::min(line.find_first_of(" \t"), line.size());
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<TtyDriverRange> parse_line(std::string_view line) {
  next_field(line);  // driver name
  next_field(line);  // device node prefix
  const auto major = number(next_field(line));
  const std::string_view minors = next_field(line);
  if (!major || next_field(line).empty()) return std::nullopt;  // the type closes the line
  const auto dash = minors.find('-');
  const auto first = number(minors.substr(0, dash));
  const auto last = dash == std::string_view::npos ? first : number(minors.substr(dash + 1));
  if (!first || !last || *last < *first) return std::nullopt;
  return TtyDriverRange{*major, *first, *last};
}

}  // namespace

std::vector<TtyDriverRange> parse_tty_drivers(std::string_view table) {
  std::vector<TtyDriverRange> ranges;
  while (!table.empty()) {
    const auto end = std::min(table.find('\n'), table.size());
    if (auto range = parse_line(table.substr(0, end))) ranges.push_back(*range);
    table.remove_prefix(std::min(end + 1, table.size()));
  }
  return ranges;
}

bool is_tty_device(const std::vector<TtyDriverRange>& drivers, dev_t device) noexcept {
  const auto major = ::major(device);
  const auto minor = ::minor(device);
  for (const TtyDriverRange& range : drivers) {
    if (range.major == major && range.first_minor <= minor && minor <= range.last_minor) return true;
  }
  return false;
}

std::optional<std::vector<TtyDriverRange>> read_tty_drivers() {
  UniqueFd fd(::open("/proc/tty/drivers", O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string table;
  char buffer[4096];
  // The table has a line per driver: a few KiB at most; anything past 1 MiB is not it.
  while (table.size() < (1u << 20)) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    table.append(buffer, static_cast<std::size_t>(got));
  }
  return parse_tty_drivers(table);
}

}  // namespace zelkor::platform
