#pragma once
// The name of every thread a runtime starts, and its cut to what the kernel stores.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelkor::rt {

inline constexpr std::string_view kDefaultThreadName = "zelkor-worker";

// Linux keeps at most 15 bytes of a thread name (plus the NUL).
inline constexpr std::size_t kMaxOsThreadNameBytes = 15;

// The configured name for a value of ZELKOR_THREAD_NAME (nullopt: unset): the value exactly
// when it is valid UTF-8, the empty value included, else the default.
std::string thread_name_from(std::optional<std::string_view> value);

// The longest prefix of `name` of at most 15 bytes that ends on a UTF-8 character boundary.
std::string_view os_thread_name(std::string_view name);

// Read from ZELKOR_THREAD_NAME on the first call, then fixed for the life of the process.
const std::string& worker_thread_name();

}  // namespace zelkor::rt
