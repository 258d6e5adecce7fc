#include "runtime/worker_count.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/unsigned_number.hpp"

namespace zelkor::rt {

std::optional<std::uint64_t> parse_worker_threads(std::string_view value) {
  // Only ASCII digits are accepted, so a value that is not valid UTF-8 is refused here too.
  return parse_unsigned(value, 64, 10);
}

std::uint64_t default_worker_threads(long online_processors) {
  if (online_processors <= 0) return 2;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(online_processors), 2);
}

std::uint64_t worker_threads() {
  if (const char* value = std::getenv("ZELKOR_WORKER_THREADS")) {
    if (auto count = parse_worker_threads(value)) return *count;
  }
  return default_worker_threads(sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace zelkor::rt
