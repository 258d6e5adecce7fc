#include "serial/port_settings.hpp"

#include <string_view>

namespace zelkor::serial {
namespace {

std::unexpected<SerialPortError> invalid(const char* text) {
  return std::unexpected(SerialPortError{SerialPortErrorKind::InvalidInput, text});
}

}  // namespace

std::expected<platform::SerialPortSettings, SerialPortError> serial_port_settings(
    const std::string& path, std::uint32_t baud_rate, const LineOptions& line) {
  using namespace platform;
  SerialPortSettings settings;
  settings.path = path;
  settings.baud_rate = baud_rate;

  switch (line.data_bits.value_or(8)) {
    case 5: settings.data_bits = DataBits::Five; break;
    case 6: settings.data_bits = DataBits::Six; break;
    case 7: settings.data_bits = DataBits::Seven; break;
    case 8: settings.data_bits = DataBits::Eight; break;
    default: return invalid("invalid data bits: must be 5, 6, 7, or 8");
  }

  const std::string_view parity_word = line.parity ? std::string_view(*line.parity) : "none";
  if (parity_word == "none") {
    settings.parity = Parity::None;
  } else if (parity_word == "odd") {
    settings.parity = Parity::Odd;
  } else if (parity_word == "even") {
    settings.parity = Parity::Even;
  } else {
    return invalid("invalid parity: must be 'none', 'even', or 'odd'");
  }

  switch (line.stop_bits.value_or(1)) {
    case 1: settings.stop_bits = StopBits::One; break;
    case 2: settings.stop_bits = StopBits::Two; break;
    default: return invalid("invalid stop bits: must be 1 or 2");
  }

  const std::string_view flow_word = line.flow_control ? std::string_view(*line.flow_control) : "none";
  if (flow_word == "none") {
    settings.flow_control = FlowControl::None;
  } else if (flow_word == "software") {
    settings.flow_control = FlowControl::Software;
  } else if (flow_word == "hardware") {
    settings.flow_control = FlowControl::Hardware;
  } else {
    return invalid("invalid flow control: must be 'none', 'hardware', or 'software'");
  }
  return settings;
}

}  // namespace zelkor::serial
