/*
 * Fills one process-wide cell on first use, through either entry point; later calls find the
 * runtime there. A failed build is a returned error from init_shared_runtime() but a Panic from
 * get_shared_runtime().
 */
#include "runtime/shared_runtime.hpp"

#include "error/panic.hpp"
#include "runtime/runtime_cell.hpp"
#include "runtime/thread_name.hpp"
#include "runtime/worker_count.hpp"

namespace zelkor::rt {
namespace {

// Constant initialisation makes the cell usable even from other files' static initialisers.
constinit NeverDestroyedCell shared;

RuntimeConfig shared_config() {
  RuntimeConfig config{.worker_threads = worker_threads()};
  config.thread_name = worker_thread_name();
  return config;
}

}  // namespace

std::expected<void, std::string> init_shared_runtime() {
  auto runtime = shared.cell.get_or_build([] { return Runtime::build(shared_config()); });
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  return {};
}

Runtime& get_shared_runtime() {
  auto runtime = shared.cell.get_or_build([] {
    RuntimeConfig config = shared_config();
    // Copied first, since config is moved away before the panic text needs the count.
    const std::uint64_t count = config.worker_threads;
    auto built = Runtime::build(std::move(config));
    // The throw leaves the cell empty, so a later call builds again.
    if (!built) panic_runtime_build_failed(count, built.error());
    return built;
  });
  return **runtime;  // the builder above never returns an error
}

bool shared_runtime_built() noexcept { return shared.cell.get() != nullptr; }

void panic_runtime_build_failed(std::uint64_t worker_count, const std::string& error) {
  throw Panic("building the shared runtime with " + std::to_string(worker_count) + " worker threads failed: " + error);
}

}  // namespace zelkor::rt
