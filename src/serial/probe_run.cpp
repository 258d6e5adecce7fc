#include "serial/probe_run.hpp"

#include <memory>

#include "run/preferred_attempts.hpp"
#include "runtime/task_set.hpp"
#include "serial/async_probe.hpp"
#include "serial/candidates.hpp"
#include "serial/probe_task.hpp"

namespace zelkor::serial {
namespace {

// One attempt on the preferred port: its match, when it answered.
asio::awaitable<std::vector<DeviceMatch>> probe_preferred_once(SharedProbeOptions options) {
  ProbeOutcome outcome = co_await serial_probe_port_async(*options->preferred_port, options);
  std::vector<DeviceMatch> matches;
  if (Found* found = std::get_if<Found>(&outcome)) matches.push_back(std::move(found->match));
  co_return matches;
}

asio::awaitable<run::RunOutcome> serial_sweep(run::RunContext context, SharedProbeOptions options,
                                              const run::MatchSink& sink, const SerialRunFacilities& facilities) {
  auto candidates = list_serial_candidates(facilities.list_ports, options->include_bluetooth,
                                           value_or_null(options->port_filter));
  if (!candidates) co_return std::unexpected(std::move(candidates.error()));

  const Duration task_timeout = probe_task_timeout(options->timeout, options->baud_rates.size());
  // Dropping the set, on every way out and when the run itself is dropped, aborts what is left.
  rt::TaskSet<ProbeOutcome> tasks(context.executor);
  // Out of descriptors a probe waits for a port of this sweep to close.
  const auto ports = std::make_shared<RunPorts>();
  for (SerialPortEntry& port : *candidates) {
    if (is_cancelled(options->cancellation_token)) break;
    tasks.spawn(probe_port_task(*context.blocking_pool, std::move(port.port_name), options, ports, task_timeout));
  }

  std::vector<DeviceMatch> matches;
  while (std::optional<ProbeOutcome> outcome = co_await tasks.join_next()) {
    if (is_cancelled(options->cancellation_token)) co_return matches;
    if (Found* found = std::get_if<Found>(&*outcome)) {
      sink.send(found->match);
      matches.push_back(std::move(found->match));
    }
  }
  co_return matches;
}

}  // namespace

asio::awaitable<run::RunOutcome> probe_run(run::RunContext context, SerialProbeOptions options, run::MatchSink sink,
                                           const SerialRunFacilities& facilities) {
  const SharedProbeOptions shared = std::make_shared<const SerialProbeOptions>(std::move(options));
  if (shared->preferred_port) {
    const run::PreferredRetry retry{shared->preferred_retry, shared->preferred_retry_delay};
    auto attempt = [shared] { return probe_preferred_once(shared); };
    if (auto preferred = co_await run::try_preferred(shared->cancellation_token, retry, attempt, sink)) {
      co_return std::move(*preferred);
    }
  }
  co_return co_await serial_sweep(std::move(context), shared, sink, facilities);
}

}  // namespace zelkor::serial
