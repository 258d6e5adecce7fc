#include "serial/probe_options.hpp"

namespace zelkor::serial {
namespace {

template <class T>
std::shared_ptr<const T> share(const std::optional<T>& value) {
  return value ? std::make_shared<const T>(*value) : nullptr;
}

}  // namespace

SerialProbeOptions serial_probe_options(const SerialDiscovery& d) {
  SerialProbeOptions o;
  o.preferred_port = d.preferred_port;
  o.timeout = Duration::from_millis(d.timeout_ms);
  o.preferred_retry_delay = Duration::from_millis(d.preferred_retry_delay_ms);
  o.baud_rates = std::make_shared<const std::vector<std::uint32_t>>(d.baud_rates);
  o.probe_command = share(d.probe_command);
  o.parity = share(d.parity);
  o.flow_control = share(d.flow_control);
  o.port_filter = share(d.port_filter);
  o.response_terminator = share(d.response_terminator);
  o.response_filter = share(d.response_filter);
  o.cancellation_token = d.cancellation_token;
  o.preferred_retry = d.preferred_retry;
  o.data_bits = d.data_bits;
  o.stop_bits = d.stop_bits;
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
