#include "runtime/bridge_runtime.hpp"

#include <unistd.h>

#include <cstdint>

#include "error/panic.hpp"
#include "runtime/runtime_cell.hpp"

namespace zelkor::rt {
namespace {

constinit NeverDestroyedCell bridge;

RuntimeConfig bridge_config() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  RuntimeConfig config{.worker_threads = online > 0 ? static_cast<std::uint64_t>(online) : 1};
  config.thread_name = "zelkor-bridge";
  return config;
}

}  // namespace

Runtime& get_bridge_runtime() {
  auto runtime = bridge.cell.get_or_build([] { return Runtime::build(bridge_config()); });
  if (!runtime) throw Panic("building the asyncio bridge's runtime failed: " + runtime.error());
  return **runtime;
}

}  // namespace zelkor::rt
