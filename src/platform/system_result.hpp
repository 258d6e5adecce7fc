#pragma once
// The one shape of "a system call failed" in the platform layer: the value, or the errno that
// the call left, as a std::error_code of the system category.

#include <cerrno>
#include <expected>
#include <system_error>

namespace zelkor::platform {

template <typename T>
using SystemResult = std::expected<T, std::error_code>;

// The error of the call that just failed; read it before anything else can touch errno.
inline std::error_code last_error() noexcept { return {errno, std::system_category()}; }

inline std::unexpected<std::error_code> fail(int error) noexcept {
  return std::unexpected(std::error_code(error, std::system_category()));
}

inline std::unexpected<std::error_code> fail_last() noexcept { return std::unexpected(last_error()); }

}  // namespace zelkor::platform
