#include "tcp/host_probe.hpp"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

#include "error/panic.hpp"
#include "runtime/blocking_call.hpp"
#include "runtime/task_set.hpp"

namespace zelkor::tcp {
namespace {

// "a.b.c.d:port" or "[v6]:port", strictly: the forms that need no resolver.
std::optional<net::IpAddress> literal_socket_address(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) > 65535) {
    return std::nullopt;
  }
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
  if (auto literal = literal_socket_address(text)) return {*literal};
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return {};
  const std::string name = text.substr(0, colon);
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
  std::vector<DeviceMatch> matches;
  if (!ports || ports->empty()) co_return matches;
  const std::string resolver_text = host + ":" + std::to_string(ports->front());
  std::vector<net::IpAddress> addresses;
  // A named local: g++ 12 mishandles lambda temporaries inside co_await expressions.
  auto lookup = [resolver_text] { return resolve_host_text(resolver_text); };
  try {
    addresses = co_await rt::run_blocking(*context.blocking_pool, std::move(lookup));
  } catch (const Panic&) {
    co_return matches;  // no blocking thread could be started for the lookup
  }
  if (addresses.empty()) co_return matches;

  rt::TaskSet<std::optional<DeviceMatch>> tasks(context.executor);
  for (const net::IpAddress& address : addresses) {
    // The resolver's port, flow info and scope are replaced: targets carry 0 for both.
    for (std::uint16_t port : *ports) tasks.spawn(poll_host_probe_task(probe, net::SweepTarget(address, port), host));
  }
  for (;;) {
    std::optional<std::optional<DeviceMatch>> finished = co_await tasks.join_next();
    if (!finished) break;
    if (*finished) matches.push_back(std::move(**finished));
  }
  co_return matches;
}

}  // namespace zelkor::tcp
