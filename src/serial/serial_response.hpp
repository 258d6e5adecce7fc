#pragma once
// One attempt's answer as it is read: chunks appended in arrival order until it ends with the
// terminator or reaches the size cap, and the test that accepts it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"

namespace zelkor::serial {

// An answer stops growing here: a device that never pauses cannot grow it without limit.
inline constexpr std::size_t kMaxResponseBytes = std::size_t{1} << 20;
// The most one read of the port brings.
inline constexpr std::size_t kReadChunkBytes = 64;

class ResponseCollector {
 public:
  // `terminator` may be null (none configured); it must outlive the collector.
  explicit ResponseCollector(const Bytes* terminator) noexcept : terminator_(terminator) {}

  // How many bytes the next read may bring: a chunk, never past the cap.
  std::size_t room() const noexcept;

  // Appends one non-empty chunk; true when the answer is complete: it now ends with the
  // terminator (so an empty terminator ends it at the first chunk) or it reached the cap.
  bool append(std::span<const std::uint8_t> chunk);

  bool complete() const noexcept;
  const Bytes& bytes() const noexcept { return bytes_; }
  Bytes take() noexcept { return std::move(bytes_); }

 private:
  const Bytes* terminator_;
  Bytes bytes_;
};

// Not empty and, with a filter, holding it as one contiguous run. An empty filter never
// matches, as on the TCP side.
bool response_accepted(const Bytes& response, const Bytes* filter);

}  // namespace zelkor::serial
