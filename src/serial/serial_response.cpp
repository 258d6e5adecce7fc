#include "serial/serial_response.hpp"

#include <algorithm>

namespace zelkor::serial {

std::size_t ResponseCollector::room() const noexcept {
  return std::min(kReadChunkBytes, kMaxResponseBytes - bytes_.size());
}

bool ResponseCollector::append(std::span<const std::uint8_t> chunk) {
  const std::size_t taken = std::min(chunk.size(), kMaxResponseBytes - bytes_.size());
  bytes_.insert(bytes_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(taken));
  return complete();
}

bool ResponseCollector::complete() const noexcept {
  if (bytes_.size() >= kMaxResponseBytes) return true;
  if (terminator_ == nullptr || bytes_.empty() || terminator_->size() > bytes_.size()) return false;
  return std::equal(terminator_->rbegin(), terminator_->rend(), bytes_.rbegin());
}

bool response_accepted(const Bytes& response, const Bytes* filter) {
  if (response.empty()) return false;
  if (filter == nullptr) return true;
  if (filter->empty() || filter->size() > response.size()) return false;
  return std::search(response.begin(), response.end(), filter->begin(), filter->end()) != response.end();
}

}  // namespace zelkor::serial
