#pragma once
// One serial discovery run, whichever way it is driven: a list-only run without a probe
// command, a probe run with one.

#include <asio.hpp>

#include "serial/probe_run.hpp"

namespace zelkor::serial {

// Consumes the options; `sink` receives a copy of each match as the run takes it.
// The run completes by itself; the token is its only brake. `platform` must outlive the run.
asio::awaitable<run::RunOutcome> serial_discover_future(run::RunContext context, SerialProbeOptions options,
                                                        run::MatchSink sink, const SerialRunPlatform& platform);

}  // namespace zelkor::serial
