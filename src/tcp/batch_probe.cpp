#include "tcp/batch_probe.hpp"

#include <algorithm>
#include <cstdio>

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
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto ip = net::parse_ipv4_address(std::string_view(address).substr(0, colon));
  if (!ip) return std::nullopt;
  return ip->value;
}

}  // namespace

std::string format_mac(const MacAddress& mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::shared_ptr<rt::Semaphore> make_sweep_permits(std::uint64_t max_concurrent) {
  return std::make_shared<rt::Semaphore>(std::min(max_concurrent, rt::Semaphore::kMaxPermits));
}

asio::awaitable<std::vector<DeviceMatch>> sweep_targets(BatchProbe batch, std::vector<net::SweepTarget> targets) {
  rt::TaskSet<std::optional<DeviceMatch>> tasks(batch.context.executor);
  for (const net::SweepTarget& target : targets) {
    if (is_cancelled(batch.cancellation_token)) break;
    tasks.spawn(poll_sweep_task(batch.permits, batch.probe, target));
  }
  std::vector<DeviceMatch> matches;
  for (;;) {
    std::optional<std::optional<DeviceMatch>> finished = co_await tasks.join_next();
    if (!finished) break;
    if (*finished) matches.push_back(std::move(**finished));
  }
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
        if (auto known = macs->find(*ip); known != macs->end()) match.info.insert_or_assign("mac", format_mac(known->second));
      }
    }
    sink.send(match);
    results.push_back(std::move(match));
  }
}

}  // namespace zelkor::tcp
