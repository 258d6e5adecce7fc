#pragma once
// One serial run's own copy of a SerialDiscovery's settings, and the check every run makes
// before it starts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/duration.hpp"
#include "serial/line_options.hpp"
#include "serial/serial_discovery.hpp"
#include "types/cancel_flag.hpp"

namespace zelkor::serial {

// Never written after it is made: the run shares the whole record with every probe and never
// copies a buffer again. An absent option is nullopt; an empty value is present.
struct SerialProbeOptions {
  std::optional<std::string> preferred_port;
  Duration timeout;
  Duration preferred_retry_delay;
  std::vector<std::uint32_t> baud_rates;
  std::optional<Bytes> probe_command;  // absent: list-only run
  LineOptions line;
  std::optional<std::string> port_filter;
  std::optional<Bytes> response_terminator;
  std::optional<Bytes> response_filter;
  CancelFlag cancellation_token;  // a share of the instance's flag
  std::uint32_t preferred_retry = 0;
  bool include_bluetooth = false;
};

// The option's value, or null when it is absent: how the listing's filter and the answer's
// checks take one.
template <class T>
const T* value_or_null(const std::optional<T>& option) noexcept {
  return option ? &*option : nullptr;
}

// Copies everything; judges nothing.
SerialProbeOptions serial_probe_options(const SerialDiscovery& discovery);

// The ValueError message a run is refused with, or nothing: a probe command, even an empty
// one, needs at least one baud rate. No other option is looked at.
std::optional<std::string> serial_run_option_error(const SerialDiscovery& discovery);

}  // namespace zelkor::serial
