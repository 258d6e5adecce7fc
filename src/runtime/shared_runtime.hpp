#pragma once
// The process-wide runtime that the blocking entry points run their discovery on. Configured
// from ZELKOR_WORKER_THREADS and ZELKOR_THREAD_NAME when it is built; never shut down.

#include <cstdint>
#include <expected>
#include <string>

#include "runtime/runtime.hpp"

namespace zelkor::rt {

// Builds the shared runtime unless it exists. The error is the OS error text of a failed
// build; a worker count of 0 throws Panic.
std::expected<void, std::string> init_shared_runtime();

// The shared runtime, built first when it does not exist yet; a failed build throws Panic
// (panic_runtime_build_failed).
Runtime& get_shared_runtime();

bool shared_runtime_built() noexcept;

[[noreturn]] void panic_runtime_build_failed(std::uint64_t worker_count, const std::string& error);

}  // namespace zelkor::rt
