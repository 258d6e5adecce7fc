// fuzz-sources: src/platform/tty_drivers.cpp
// The kernel's tty driver table on arbitrary bytes: no read outside the input, no undefined
// behaviour, and every range it gives is ordered.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/tty_drivers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view table(reinterpret_cast<const char*>(data), size);
  for (const auto& range : zelkor::platform::parse_tty_drivers(table)) {
    if (range.last_minor < range.first_minor) std::abort();
  }
  return 0;
}
