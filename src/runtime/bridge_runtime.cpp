#include "runtime/bridge_runtime.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "error/panic.hpp"
#include "runtime/runtime_cell.hpp"

namespace zelkor::rt {
namespace {

constinit NeverDestroyedCell bridge;
constinit std::atomic<bool> build_failed{false};

RuntimeConfig bridge_config() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  RuntimeConfig config{.worker_threads = online > 0 ? static_cast<std::uint64_t>(online) : 1};
  config.thread_name = "zelkor-bridge";
  return config;
}

}  // namespace

Runtime& get_bridge_runtime() {
  if (Runtime* runtime = bridge.cell.get()) return *runtime;
  if (build_failed.load(std::memory_order_acquire)) throw Panic("the asyncio bridge's runtime failed to build earlier");
  auto runtime = bridge.cell.get_or_build([] { return Runtime::build(bridge_config()); });
  if (!runtime) {
    build_failed.store(true, std::memory_order_release);
    throw Panic("building the asyncio bridge's runtime failed: " + runtime.error());
  }
  return **runtime;
}

}  // namespace zelkor::rt
