#pragma once
// What one port probe ends with, and the inputs every probe of a run shares.

#include <memory>
#include <variant>

#include "serial/port_error.hpp"
#include "serial/probe_options.hpp"
#include "serial/serial_match.hpp"
#include "types/device_match.hpp"

namespace zelkor::serial {

struct Found {
  DeviceMatch match;
};
// No accepted answer at any rate, the token seen, nobody waiting any more, or a failure inside.
struct NoResponse {};
// The port was never set up: its settings were refused or the open failed.
struct Failed {
  SerialPortError error;
};

using ProbeOutcome = std::variant<Found, NoResponse, Failed>;

// The run's options, shared read-only by every probe of the run. A probe left running after its
// run has gone holds its own share, so it never reads anything the run has released.
using SharedProbeOptions = std::shared_ptr<const SerialProbeOptions>;

}  // namespace zelkor::serial
