#pragma once
// The task of one sweep port: its blocking probe handed to the pool and waited for under the
// task's deadline.

#include <asio.hpp>

#include <cstddef>
#include <string>

#include "base/duration.hpp"
#include "runtime/blocking_pool.hpp"
#include "serial/probe_outcome.hpp"
#include "serial/run_ports.hpp"

namespace zelkor::serial {

// How long a sweep waits for one port: every rate may wait its full timeout for a first
// answer, plus a second for the open, the writes and the last chunks. Saturates.
Duration probe_task_timeout(Duration timeout, std::size_t rate_count);

// Hands the blocking probe of `path` to `pool` and waits for it until `task_timeout` after
// the hand-over: time spent queued for a free thread counts. An outcome that is there when the
// task looks counts, even past the deadline; otherwise the deadline gives NoResponse, and so do
// a probe that failed inside and a pool that could not take the probe. The probe is never
// recalled: it runs to its own end on its thread, owning its share of the options, of the
// run's ports and of the result slot, and its outcome is dropped. Never throws.
asio::awaitable<ProbeOutcome> probe_port_task(rt::BlockingPool& pool, std::string path, SharedProbeOptions options,
                                              std::shared_ptr<RunPorts> ports, Duration task_timeout);

}  // namespace zelkor::serial
