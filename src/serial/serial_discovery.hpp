#pragma once
// The settings of a SerialDiscovery instance, as converted by its constructor. Only types and
// ranges were checked; each run and each port probe judges the values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/cancel_flag.hpp"
#include "types/device_match.hpp"

namespace zelkor::serial {

struct SerialDiscovery {
  std::optional<Bytes> probe_command;  // absent: list ports without opening them
  std::vector<std::uint32_t> baud_rates;
  std::uint64_t timeout_ms = 500;
  std::optional<std::string> preferred_port;
  std::uint32_t preferred_retry = 0;
  std::uint64_t preferred_retry_delay_ms = 500;
  bool include_bluetooth = false;
  std::optional<std::uint8_t> data_bits;
  std::optional<std::string> parity;
  std::optional<std::uint8_t> stop_bits;
  std::optional<std::string> flow_control;
  std::optional<std::string> port_filter;
  std::optional<Bytes> response_terminator;
  std::optional<Bytes> response_filter;
  CancelFlag cancellation_token;
};

}  // namespace zelkor::serial
