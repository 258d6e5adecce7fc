#include "serial/list_only_run.hpp"

#include <utility>

namespace zelkor::serial {

asio::awaitable<run::RunOutcome> list_only_run(SerialProbeOptions options, const run::MatchSink& sink,
                                               const SerialRunFacilities& facilities) {
  auto candidates =
      list_serial_candidates(facilities.list_ports, options.include_bluetooth, value_or_null(options.port_filter));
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
