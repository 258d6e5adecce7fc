#pragma once
// The flag behind a CancellationToken, shared by the token, every discovery object given it
// and every run of those. Relaxed loads and stores: the flag publishes nothing else.

#include <atomic>
#include <memory>

namespace zelkor {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

// An absent flag never counts as cancelled.
inline bool is_cancelled(const CancelFlag& flag) noexcept {
  return flag && flag->load(std::memory_order_relaxed);
}

}  // namespace zelkor
