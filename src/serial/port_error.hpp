#pragma once
// The error of the serial-port component as serial discovery carries it: a kind and a text.
// Probes end in Failed with one; a failed listing becomes ZelkorError::Serial.

#include <cstdint>
#include <string>
#include <system_error>

namespace zelkor::serial {

enum class SerialPortErrorKind : std::uint8_t {
  NoDevice,      // the path names no serial device, or the device went away
  InvalidInput,  // a setting or a rate that the component or the driver refuses
  TimedOut,      // a wait ran out
  Io,            // any other failure of the system
};

struct SerialPortError {
  SerialPortErrorKind kind = SerialPortErrorKind::Io;
  std::string description;

  friend bool operator==(const SerialPortError&, const SerialPortError&) = default;
};

// The kind that `error` (an errno of the system category) falls under, and the system's text
// for it with its number.
SerialPortError serial_port_error(std::error_code error);

}  // namespace zelkor::serial
