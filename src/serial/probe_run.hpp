#pragma once
// The run with a probe command: the preferred port with its retries, then the sweep of every
// candidate port at once, joined in completion order.

#include <asio.hpp>

#include "run/match_sink.hpp"
#include "run/run_context.hpp"
#include "run/run_outcome.hpp"
#include "serial/list_only_run.hpp"
#include "serial/probe_options.hpp"

namespace zelkor::serial {

// The preferred port, when one is configured, probed on the run's own executor up to
// preferred_retry + 1 times with the delay between attempts: its first match ends the run,
// without a listing. Otherwise the sweep: one task per candidate, started at once, each port's
// blocking probe on the pool under the task's deadline; matches in the order their tasks
// finish. The token is read before each preferred attempt, before each task start and after
// each finished task, where a cancelled run aborts what is left and drops the result it just
// took. Every match goes to `sink` before it is collected. Fails only when the listing does.
// Dropping the run aborts its tasks; blocking probes already running finish on their own.
asio::awaitable<run::RunOutcome> probe_run(run::RunContext context, SerialProbeOptions options, run::MatchSink sink,
                                           const SerialRunPlatform& platform);

}  // namespace zelkor::serial
