#include "serial/list_only_run.hpp"

#include <utility>

namespace zelkor::serial {

const SerialRunPlatform& system_serial_platform() {
  static const SerialRunPlatform platform{[] { return platform::list_serial_ports(); }};
  return platform;
}

asio::awaitable<run::RunOutcome> list_only_run(SerialProbeOptions options, const run::MatchSink& sink,
                                               const SerialRunPlatform& platform) {
  auto candidates = list_serial_candidates(platform.list_ports, options.include_bluetooth, options.port_filter.get());
  if (!candidates) co_return std::unexpected(std::move(candidates.error()));
  std::vector<DeviceMatch> matches;
  matches.reserve(candidates->size());
  for (SerialPortEntry& port : *candidates) {
    matches.push_back(DeviceMatch{Transport::Serial, std::move(port.port_name), std::nullopt, {}});
    sink.send(matches.back());
  }
  co_return matches;
}

}  // namespace zelkor::serial
