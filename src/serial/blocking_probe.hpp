#pragma once
// The probe of one listed port on a thread that may block: open it once, then at each rate
// write the probe command and read the answer, each wait bounded by the port's timeout.

#include <chrono>
#include <string>

#include "serial/probe_outcome.hpp"
#include "serial/run_ports.hpp"

namespace zelkor::serial {

// Blocks its thread for the whole probe; meant for the blocking pool only. As in the
// asynchronous probe, an attempt's write and then its read each end at the latest `timeout`
// after they start: the answer is what arrived within that time, even from a device that never
// pauses. `deadline` is the point after which nobody waits for the outcome: no wait reaches
// past it, no attempt starts after it, and a probe that starts after it never opens the port.
// The port is one of `ports`, the run's: an open that finds no descriptor waits for another of
// them to close, until the deadline. Never throws but for exhausted memory.
ProbeOutcome serial_probe_port_blocking(const std::string& path, const SerialProbeOptions& options,
                                        std::chrono::steady_clock::time_point deadline, RunPorts& ports);

}  // namespace zelkor::serial
