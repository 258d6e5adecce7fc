#pragma once
// The open request of one port from a run's line options: the one place where data_bits,
// parity, stop_bits and flow_control are judged.

#include <cstdint>
#include <expected>
#include <string>

#include "platform/serial_port_settings.hpp"
#include "serial/line_options.hpp"
#include "serial/port_error.hpp"

namespace zelkor::serial {

// Absent options take the defaults (8 data bits, no parity, 1 stop bit, no flow control);
// words are compared byte for byte. The checks run in that order and the first failure is the
// error, of kind InvalidInput. `path` and `baud_rate` are taken as given: only the open judges
// them. The timeout is zero (a blocking probe sets its own).
std::expected<platform::SerialPortSettings, SerialPortError> serial_port_settings(
    const std::string& path, std::uint32_t baud_rate, const LineOptions& line);

}  // namespace zelkor::serial
