#include "serial/probe_run.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

#include "runtime/task_set.hpp"
#include "serial/async_probe.hpp"
#include "serial/candidates.hpp"
#include "serial/probe_task.hpp"

namespace zelkor::serial {
namespace {

// The preferred port's match, if an attempt found one; an empty list when the token ended the
// phase; nothing when the sweep is to follow.
asio::awaitable<std::optional<std::vector<DeviceMatch>>> probe_preferred_port(const SharedProbeOptions& options,
                                                                              const run::MatchSink& sink) {
  // 64 bits: preferred_retry + 1 attempts never wraps, not even for the largest retry count.
  for (std::uint64_t attempt = 0; attempt <= options->preferred_retry; ++attempt) {
    if (is_cancelled(options->cancellation_token)) co_return std::vector<DeviceMatch>{};
    ProbeOutcome outcome = co_await serial_probe_port_async(*options->preferred_port, options);
    if (Found* found = std::get_if<Found>(&outcome)) {
      sink.send(found->match);
      std::vector<DeviceMatch> matches;
      matches.push_back(std::move(found->match));
      co_return matches;
    }
    if (attempt < options->preferred_retry) {
      asio::steady_timer delay(co_await asio::this_coro::executor);
      delay.expires_at(deadline_after(std::chrono::steady_clock::now(), options->preferred_retry_delay));
      co_await delay.async_wait(asio::use_awaitable);
    }
  }
  co_return std::nullopt;
}

asio::awaitable<run::RunOutcome> serial_sweep(run::RunContext context, SharedProbeOptions options,
                                              const run::MatchSink& sink, const SerialRunPlatform& platform) {
  auto candidates =
      list_serial_candidates(platform.list_ports, options->include_bluetooth, options->port_filter.get());
  if (!candidates) co_return std::unexpected(std::move(candidates.error()));

  const Duration task_timeout = probe_task_timeout(options->timeout, options->baud_rates->size());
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
                                           const SerialRunPlatform& platform) {
  const SharedProbeOptions shared = std::make_shared<const SerialProbeOptions>(std::move(options));
  if (shared->preferred_port) {
    if (auto preferred = co_await probe_preferred_port(shared, sink)) co_return std::move(*preferred);
  }
  co_return co_await serial_sweep(std::move(context), shared, sink, platform);
}

}  // namespace zelkor::serial
