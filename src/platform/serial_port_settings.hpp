#pragma once
// The request to open a serial port: its path and the line it should run.

#include <cstdint>
#include <string>

#include "base/duration.hpp"

namespace zelkor::platform {

enum class DataBits : std::uint8_t {
  Five = 5,
  Six = 6,
  Seven = 7,
  Eight = 8,
};

enum class Parity : std::uint8_t {
  None,
  Odd,
  Even,
};

enum class StopBits : std::uint8_t {
  One,
  Two,
};

enum class FlowControl : std::uint8_t {
  None,
  Software,
  Hardware,
};

struct SerialPortSettings {
  std::string path;
  std::uint32_t baud_rate = 0;  // the rate the line runs at once open; 0 is refused (it means hang up)
  DataBits data_bits = DataBits::Eight;
  Parity parity = Parity::None;
  StopBits stop_bits = StopBits::One;
  FlowControl flow_control = FlowControl::None;
  // The longest wait of one read, and of each wait inside a write, on a blocking port. The
  // stream form does not use it.
  Duration timeout{};

  friend bool operator==(const SerialPortSettings&, const SerialPortSettings&) = default;
};

}  // namespace zelkor::platform
