#pragma once
// The record of a port that answered a probe: the same from both probes. Its info names the
// rate that answered and only the line settings that differ from 8N1 without flow control.

#include <cstdint>
#include <string>

#include "serial/line_options.hpp"
#include "types/device_match.hpp"

namespace zelkor::serial {

InfoMap serial_match_info(std::uint32_t rate, const LineOptions& line);

// `path` exactly as the probe opened it; `response` is never empty here.
DeviceMatch make_serial_match(std::string path, Bytes response, std::uint32_t rate, const LineOptions& line);

}  // namespace zelkor::serial
