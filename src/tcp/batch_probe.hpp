#pragma once
// Probing a list of targets concurrently under the run's permits, and the priority batches
// whose matches are labelled with how they were found.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/mac_address.hpp"
#include "net/sweep_target.hpp"
#include "run/match_sink.hpp"
#include "run/run_context.hpp"
#include "runtime/semaphore.hpp"
#include "tcp/endpoint_probe.hpp"
#include "types/cancel_flag.hpp"

namespace zelkor::tcp {

// IPv4 address (host order) to link address, from the neighbour table.
using MacMap = std::unordered_map<std::uint32_t, net::MacAddress>;

// The fewest tasks a batch may hold at once; a sweep chunk is never smaller either.
inline constexpr std::size_t kMinBatchTasks = 1024;

struct BatchProbe {
  run::RunContext context;
  EndpointProbe probe;
  std::shared_ptr<rt::Semaphore> permits;  // shared by every batch of one run
  CancelFlag cancellation_token;           // read before each spawn
  // Tasks a batch holds at once: the run gives its sweep chunk size, so that a priority batch
  // of any length holds no more task records than a chunk does.
  std::size_t max_tasks = kMinBatchTasks;
};

// The run's permits: `max_concurrent` (at least 1, checked before the run), capped at what a
// semaphore can count; no sweep could use more probes in flight than that anyway.
std::shared_ptr<rt::Semaphore> make_sweep_permits(std::uint64_t max_concurrent);

// One task per target, each holding a permit for its probe; matches in completion order.
// Tasks are spawned in list order, at most `max_tasks` held at once: when the set is full the
// next spawn waits for a task to finish. Takes its settings by value: a dropped run may
// outlive the frame that started the batch.
asio::awaitable<std::vector<DeviceMatch>> sweep_targets(BatchProbe batch, std::vector<net::SweepTarget> targets);

// Probes the batch, then for each match in completion order sets info "source" to `tag`, sets
// "mac" from `macs` when given and known, sends it to `sink` and appends it to
// `results`.
asio::awaitable<void> probe_priority_batch(const BatchProbe& batch, std::vector<net::SweepTarget> targets,
                                           std::string tag, const MacMap* macs, const run::MatchSink& sink,
                                           std::vector<DeviceMatch>& results);

}  // namespace zelkor::tcp
