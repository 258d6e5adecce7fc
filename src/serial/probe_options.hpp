#pragma once
// One serial run's own copy of a SerialDiscovery's settings, and the check every run makes
// before it starts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/duration.hpp"
#include "serial/serial_discovery.hpp"
#include "types/cancel_flag.hpp"

namespace zelkor::serial {

// Buffers shared read-only by every probe of the run, never written after they are made. A
// null pointer is an absent option; a pointer to an empty value is present.
struct SerialProbeOptions {
  std::optional<std::string> preferred_port;
  Duration timeout;
  Duration preferred_retry_delay;
  std::shared_ptr<const std::vector<std::uint32_t>> baud_rates;  // never null
  std::shared_ptr<const Bytes> probe_command;                    // null: list-only run
  std::shared_ptr<const std::string> parity;
  std::shared_ptr<const std::string> flow_control;
  std::shared_ptr<const std::string> port_filter;
  std::shared_ptr<const Bytes> response_terminator;
  std::shared_ptr<const Bytes> response_filter;
  CancelFlag cancellation_token;  // a share of the instance's flag
  std::uint32_t preferred_retry = 0;
  std::optional<std::uint8_t> data_bits;
  std::optional<std::uint8_t> stop_bits;
  bool include_bluetooth = false;
};

// Copies everything; judges nothing.
SerialProbeOptions serial_probe_options(const SerialDiscovery& discovery);

// The ValueError message a run is refused with, or nothing: a probe command, even an empty
// one, needs at least one baud rate. No other option is looked at.
std::optional<std::string> serial_run_option_error(const SerialDiscovery& discovery);

}  // namespace zelkor::serial
