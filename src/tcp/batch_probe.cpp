#include "tcp/batch_probe.hpp"

#include <algorithm>
#include <iterator>

#include "net/host_port.hpp"
#include "runtime/task_set.hpp"

namespace zelkor::tcp {
namespace {

asio::awaitable<std::optional<DeviceMatch>> poll_sweep_task(std::shared_ptr<rt::Semaphore> permits, EndpointProbe probe,
                                                            net::SweepTarget target) {
  rt::Semaphore::Permit permit = co_await permits->acquire();
  co_return co_await probe_tcp_endpoint(std::move(probe), target, std::nullopt);
}

// The IPv4 address of a match address "a.b.c.d:port", host order.
std::optional<std::uint32_t> ipv4_of_address(const std::string& address) {
  const auto split = net::split_host_port(address);
  if (!split) return std::nullopt;
  const auto ip = net::parse_ipv4_address(split->host);
  if (!ip) return std::nullopt;
  return ip->value;
}

}  // namespace

std::shared_ptr<rt::Semaphore> make_sweep_permits(std::uint64_t max_concurrent) {
  return std::make_shared<rt::Semaphore>(std::min(max_concurrent, rt::Semaphore::kMaxPermits));
}

asio::awaitable<std::vector<DeviceMatch>> sweep_targets(BatchProbe batch, std::vector<net::SweepTarget> targets) {
  rt::TaskSet<std::optional<DeviceMatch>> tasks(batch.context.executor);
  std::vector<DeviceMatch> matches;
  const std::size_t max_tasks = std::max<std::size_t>(batch.max_tasks, 1);
  for (const net::SweepTarget& target : targets) {
    while (tasks.size() >= max_tasks) {
      std::optional<std::optional<DeviceMatch>> finished = co_await tasks.join_next();
      if (finished && *finished) matches.push_back(std::move(**finished));
    }
    if (is_cancelled(batch.cancellation_token)) break;
    tasks.spawn(poll_sweep_task(batch.permits, batch.probe, target));
  }
  std::vector<DeviceMatch> rest = co_await rt::join_values(tasks);
  std::move(rest.begin(), rest.end(), std::back_inserter(matches));
  co_return matches;
}

asio::awaitable<void> probe_priority_batch(const BatchProbe& batch, std::vector<net::SweepTarget> targets,
                                           std::string tag, const MacMap* macs, const run::MatchSink& sink,
                                           std::vector<DeviceMatch>& results) {
  std::vector<DeviceMatch> matches = co_await sweep_targets(batch, std::move(targets));
  for (DeviceMatch& match : matches) {
    match.info.insert_or_assign("source", tag);
    if (macs != nullptr) {
      if (auto ip = ipv4_of_address(match.address)) {
        if (auto known = macs->find(*ip); known != macs->end()) match.info.insert_or_assign("mac", net::format_mac(known->second));
      }
    }
    sink.send(match);
    results.push_back(std::move(match));
  }
}

}  // namespace zelkor::tcp
