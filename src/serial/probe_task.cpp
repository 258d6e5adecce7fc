#include "serial/probe_task.hpp"

#include <chrono>

#include "runtime/blocking_call.hpp"
#include "runtime/thread.hpp"
#include "serial/blocking_probe.hpp"

namespace zelkor::serial {

Duration probe_task_timeout(Duration timeout, std::size_t rate_count) {
  return saturating_add(saturating_mul(timeout, rate_count), Duration::from_seconds(1));
}

asio::awaitable<ProbeOutcome> probe_port_task(rt::BlockingPool& pool, std::string path, SharedProbeOptions options,
                                              std::shared_ptr<RunPorts> ports, Duration task_timeout) {
  using Clock = std::chrono::steady_clock;
  try {
    const Clock::time_point deadline = deadline_after(Clock::now(), task_timeout);
    auto probe = [path = std::move(path), options = std::move(options), ports = std::move(ports),
                  deadline]() -> ProbeOutcome {
      try {
        return serial_probe_port_blocking(path, *options, deadline, *ports);
      } catch (...) {
        if (rt::forced_unwind_in_flight()) throw;  // the thread is being ended: let it end
        return NoResponse{};
      }
    };
    // Past the deadline, or with no thread to take the probe: no match.
    auto outcome = co_await rt::run_blocking_until(pool, std::move(probe), deadline);
    if (outcome) co_return std::move(*outcome);
  } catch (...) {
    if (rt::forced_unwind_in_flight()) throw;
    // The task was aborted: its outcome goes nowhere.
  }
  co_return NoResponse{};
}

}  // namespace zelkor::serial
