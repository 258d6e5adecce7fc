#pragma once
// Which device numbers belong to tty drivers, from the kernel's table in /proc/tty/drivers,
// so that a path can be refused before it is opened: opening some character devices has
// effects of its own (a watchdog starts counting down), and a terminal check after the open
// comes too late for them.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelkor::platform {

struct TtyDriverRange {
  std::uint32_t major = 0;
  std::uint32_t first_minor = 0;
  std::uint32_t last_minor = 0;
};

// One range per well-formed line: "name /dev/path major minor[-minor] type"; other lines are
// skipped.
std::vector<TtyDriverRange> parse_tty_drivers(std::string_view table);

bool is_tty_device(const std::vector<TtyDriverRange>& drivers, dev_t device) noexcept;

// The ranges of the running kernel; nullopt when the table cannot be read (no /proc).
std::optional<std::vector<TtyDriverRange>> read_tty_drivers();

}  // namespace zelkor::platform
