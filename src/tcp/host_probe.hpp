#pragma once
// Probing one named host: resolve it, then probe every address on every port at once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "run/run_context.hpp"
#include "tcp/endpoint_probe.hpp"

namespace zelkor::tcp {

// Never fails; matches carry info "hostname" = `host` exactly as given, in completion order.
// Not limited by permits and blind to the cancellation token.
asio::awaitable<std::vector<DeviceMatch>> probe_host(run::RunContext context, EndpointProbe probe, std::string host,
                                                     std::shared_ptr<const std::vector<std::uint16_t>> ports);

// The addresses of "host:port": a literal socket address is the only result without any
// lookup; anything else is split at its last colon and the name given to the system
// resolver. Every failure gives an empty list.
std::vector<net::IpAddress> resolve_host_text(const std::string& text);

}  // namespace zelkor::tcp
