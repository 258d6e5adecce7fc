#include "serial/probe_options.hpp"

namespace zelkor::serial {

SerialProbeOptions serial_probe_options(const SerialDiscovery& d) {
  SerialProbeOptions o;
  o.preferred_port = d.preferred_port;
  o.timeout = Duration::from_millis(d.timeout_ms);
  o.preferred_retry_delay = Duration::from_millis(d.preferred_retry_delay_ms);
  o.baud_rates = d.baud_rates;
  o.probe_command = d.probe_command;
  o.line = {.data_bits = d.data_bits, .parity = d.parity, .stop_bits = d.stop_bits, .flow_control = d.flow_control};
  o.port_filter = d.port_filter;
  o.response_terminator = d.response_terminator;
  o.response_filter = d.response_filter;
  o.cancellation_token = d.cancellation_token;
  o.preferred_retry = d.preferred_retry;
  o.include_bluetooth = d.include_bluetooth;
  return o;
}

std::optional<std::string> serial_run_option_error(const SerialDiscovery& discovery) {
  if (discovery.probe_command && discovery.baud_rates.empty()) {
    return "baud_rates is required when probe_command is set";
  }
  return std::nullopt;
}

}  // namespace zelkor::serial
