#include "serial/serial_match.hpp"

namespace zelkor::serial {

InfoMap serial_match_info(std::uint32_t rate, const LineOptions& line) {
  InfoMap info;
  info.reserve(5);  // every key it can hold, so it never grows
  info.emplace("baud_rate", std::to_string(rate));
  if (line.data_bits && *line.data_bits != 8) info.emplace("data_bits", std::to_string(*line.data_bits));
  if (line.parity && *line.parity != "none") info.emplace("parity", *line.parity);
  if (line.stop_bits && *line.stop_bits != 1) info.emplace("stop_bits", std::to_string(*line.stop_bits));
  if (line.flow_control && *line.flow_control != "none") info.emplace("flow_control", *line.flow_control);
  return info;
}

DeviceMatch make_serial_match(std::string path, Bytes response, std::uint32_t rate, const LineOptions& line) {
  DeviceMatch match;
  match.transport = Transport::Serial;
  match.address = std::move(path);
  match.response = std::move(response);
  match.info = serial_match_info(rate, line);
  return match;
}

}  // namespace zelkor::serial
