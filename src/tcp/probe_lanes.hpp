#pragma once
// The probes of one batch on the runtime's workers. Every worker that takes part runs a lane of
// the batch: it starts a probe for each permit the batch is given, in the batch's target order,
// and when a probe ends its permit goes on to the batch's next target while the batch is the
// longest waiter, on the same worker, with the probe objects of that worker reused. Matches stay
// on their lane with a completion stamp until the batch ends, and the coroutine that waits for
// the batch is woken once, not once per probe.

#include <asio.hpp>

#include <memory>
#include <optional>
#include <vector>

#include "net/sweep_target.hpp"
#include "runtime/executor_source.hpp"
#include "runtime/semaphore.hpp"
#include "tcp/endpoint_probe.hpp"
#include "types/cancel_flag.hpp"
#include "types/device_match.hpp"

namespace zelkor::tcp {

// Spawns one task per target in list order, reading `token` before each spawn, with at most
// `max_tasks` (at least 1) spawned and not ended at once: past that, each task that ends lets
// the next one be spawned. Each task takes a permit of `permits` for its probe. Returns the
// matches in the order the probes ended. When the awaiting coroutine is cancelled, the probes
// under way stop at once, every permit goes back and no queued task starts.
asio::awaitable<std::vector<DeviceMatch>> probe_on_lanes(const rt::ExecutorSource& workers, EndpointProbe probe,
                                                         std::shared_ptr<rt::Semaphore> permits, CancelFlag token,
                                                         std::vector<net::SweepTarget> targets,
                                                         std::size_t max_tasks);

}  // namespace zelkor::tcp
