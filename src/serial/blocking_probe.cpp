#include "serial/blocking_probe.hpp"

#include <algorithm>
#include <array>

#include "platform/serial_port.hpp"
#include "serial/port_settings.hpp"
#include "serial/serial_response.hpp"

namespace zelkor::serial {
namespace {

using Clock = std::chrono::steady_clock;

// After a chunk the read waits this long for the next one: a pause this long ends the answer.
constexpr Duration kChunkPause = Duration::from_millis(50);

// Reads until an error (a wait that ran out included), the end of the stream, the terminator,
// the size cap or `ends`: a device that never pauses is cut off there, so the attempt ends in
// time for the filter and the next rate. The first read always looks, so a zero timeout still
// takes what has already arrived. `current` becomes the pause after the first chunk, for the
// rest of the probe.
Bytes read_response(platform::SerialPort& port, Duration& current, const Bytes* terminator, Clock::time_point ends) {
  ResponseCollector response(terminator);
  std::array<std::uint8_t, kReadChunkBytes> chunk{};
  do {
    // Each wait lasts at most the probe's current timeout and never reaches past `ends`.
    port.set_timeout(std::min(current, time_until<Clock>(ends, Clock::now())));
    const platform::SystemResult<std::size_t> got = port.read(std::span(chunk.data(), response.room()));
    if (!got || *got == 0) break;
    if (response.append(std::span(chunk.data(), *got))) break;
    current = kChunkPause;
  } while (Clock::now() < ends);
  return response.take();
}

// `timeout` from now, as each step of an attempt may last, but never past the probe's deadline.
Clock::time_point step_ends(Duration timeout, Clock::time_point deadline) {
  return std::min(deadline_after(Clock::now(), timeout), deadline);
}

}  // namespace

ProbeOutcome serial_probe_port_blocking(const std::string& path, const SerialProbeOptions& options,
                                        Clock::time_point deadline, RunPorts& ports) {
  const std::vector<std::uint32_t>& rates = options.baud_rates;
  if (rates.empty() || Clock::now() >= deadline) return NoResponse{};
  auto settings = serial_port_settings(path, rates.front(), options.line);
  if (!settings) return Failed{std::move(settings.error())};
  settings->timeout = options.timeout;
  // The claim is destroyed after the port, so it counts the port until its close.
  auto [claim, port] = ports.open([&settings] { return platform::SerialPort::open(*settings); }, deadline);
  if (!port) return Failed{serial_port_error(port.error())};

  const Bytes& command = *options.probe_command;
  Duration current = options.timeout;
  std::uint32_t rate_in_force = rates.front();
  for (const std::uint32_t rate : rates) {
    if (is_cancelled(options.cancellation_token) || Clock::now() >= deadline) return NoResponse{};
    if (rate != rate_in_force) {
      if (!port->set_baud_rate(rate)) continue;
      rate_in_force = rate;
    }
    (void)port->clear_input();
    if (!command.empty()) {
      port->set_timeout(current);
      if (!port->write_all(command, step_ends(options.timeout, deadline))) continue;
    }
    Bytes response =
        read_response(*port, current, value_or_null(options.response_terminator), step_ends(options.timeout, deadline));
    if (!response_accepted(response, value_or_null(options.response_filter))) continue;
    return Found{make_serial_match(path, std::move(response), rate, options.line)};
  }
  return NoResponse{};
}

}  // namespace zelkor::serial
