#pragma once
// The run without a probe command: every candidate port becomes a match as it is, none is
// opened.

#include <asio.hpp>

#include "run/match_sink.hpp"
#include "run/run_outcome.hpp"
#include "serial/probe_options.hpp"
#include "serial/run_facilities.hpp"

namespace zelkor::serial {

// One Serial match per candidate, in listing order: the port path as address, no response
// (absent, not empty) and no info. Each goes to `sink` as it is made, so a streaming caller
// hears of every port a blocking one gets. Reads only include_bluetooth and port_filter; the
// token is not looked at, so a cancelled token still lists. Completes without suspending (a
// full streaming channel holds up the driving thread instead); fails only when the listing
// does.
asio::awaitable<run::RunOutcome> list_only_run(SerialProbeOptions options, const run::MatchSink& sink,
                                               const SerialRunFacilities& facilities);

}  // namespace zelkor::serial
