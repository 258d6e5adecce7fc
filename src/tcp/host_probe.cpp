#include "tcp/host_probe.hpp"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

#include "base/unsigned_number.hpp"
#include "net/host_port.hpp"
#include "runtime/blocking_call.hpp"
#include "runtime/task_set.hpp"

namespace zelkor::tcp {
namespace {

// "a.b.c.d:port" or "[v6]:port", strictly: the forms that need no resolver.
std::optional<net::IpAddress> literal_socket_address(const net::HostPortText& text) {
  if (!parse_decimal(text.port, 5, 65535)) return std::nullopt;
  std::string host(text.host);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return std::nullopt;
    net::Ipv6Address address;
    std::memcpy(address.bytes.data(), &v6, 16);
    return address;
  }
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) != 1) return std::nullopt;
  return net::Ipv4Address{ntohl(v4.s_addr)};
}

asio::awaitable<std::optional<DeviceMatch>> poll_host_probe_task(EndpointProbe probe, net::SweepTarget target,
                                                                 std::string host) {
  co_return co_await probe_tcp_endpoint(std::move(probe), target, std::move(host));
}

}  // namespace

std::vector<net::IpAddress> resolve_host_text(const std::string& text) {
  const std::optional<net::HostPortText> split = net::split_host_port(text);
  if (!split) return {};
  if (auto literal = literal_socket_address(*split)) return {*literal};
  const std::string name(split->host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return {};
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
  std::vector<net::IpAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (auto target = net::from_sockaddr(entry->ai_addr, entry->ai_addrlen)) addresses.push_back(target->address());
  }
  return addresses;
}

asio::awaitable<std::vector<DeviceMatch>> probe_host(run::RunContext context, EndpointProbe probe, std::string host,
                                                     std::shared_ptr<const std::vector<std::uint16_t>> ports) {
  if (!ports || ports->empty()) co_return std::vector<DeviceMatch>{};
  const std::string resolver_text = host + ":" + std::to_string(ports->front());
  // A named local: g++ 12 mishandles lambda temporaries inside co_await expressions.
  auto lookup = [resolver_text] { return resolve_host_text(resolver_text); };
  auto resolved = co_await rt::run_blocking(*context.blocking_pool, std::move(lookup));
  // No blocking thread could be started for the lookup: as if the name had no address.
  if (!resolved || resolved->empty()) co_return std::vector<DeviceMatch>{};
  const std::vector<net::IpAddress>& addresses = *resolved;

  rt::TaskSet<std::optional<DeviceMatch>> tasks(context.executor);
  for (const net::IpAddress& address : addresses) {
    // The resolver's port, flow info and scope are replaced: targets carry 0 for both.
    for (std::uint16_t port : *ports) tasks.spawn(poll_host_probe_task(probe, net::SweepTarget(address, port), host));
  }
  co_return co_await rt::join_values(tasks);
}

}  // namespace zelkor::tcp
