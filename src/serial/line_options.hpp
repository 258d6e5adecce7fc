#pragma once
// A run's line settings as configured: built once per run, judged by the open request of each
// port and named in each match.

#include <cstdint>
#include <optional>
#include <string>

namespace zelkor::serial {

// Absent where the caller left a setting unset.
struct LineOptions {
  std::optional<std::uint8_t> data_bits;
  std::optional<std::string> parity;
  std::optional<std::uint8_t> stop_bits;
  std::optional<std::string> flow_control;
};

}  // namespace zelkor::serial
