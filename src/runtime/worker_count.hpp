#pragma once
// The worker count of the shared runtime, from ZELKOR_WORKER_THREADS or the processor count.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelkor::rt {

// The count a value of ZELKOR_WORKER_THREADS asks for: an unsigned 64-bit decimal, one leading
// "+" allowed. nullopt when the value is refused (the caller then uses the default).
std::optional<std::uint64_t> parse_worker_threads(std::string_view value);

// min(online_processors, 2), or 2 when the count is unknown (0, or -1 for a failed query).
std::uint64_t default_worker_threads(long online_processors);

// Reads ZELKOR_WORKER_THREADS anew on every call; unset or refused values give the default.
std::uint64_t worker_threads();

}  // namespace zelkor::rt
