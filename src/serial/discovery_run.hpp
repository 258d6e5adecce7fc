#pragma once
// One serial discovery run, whichever way it is driven: a list-only run without a probe
// command, a probe run with one.

#include <asio.hpp>

#include "serial/probe_run.hpp"

namespace zelkor::serial {

// Consumes the options. The run completes by itself; the token is its only brake.
asio::awaitable<SerialRunOutcome> serial_discover_future(ProbeRunContext context, SerialProbeOptions options,
                                                         const MatchSink* sink, const SerialRunPlatform& platform);

}  // namespace zelkor::serial
