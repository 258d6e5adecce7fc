#pragma once
// A counting semaphore for coroutines. A released permit goes straight to the longest
// waiter; a permit is an RAII value, so a task aborted while holding one gives it back.

#include <asio.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "runtime/parked_waiter.hpp"

namespace zelkor::rt {

class Semaphore {
 public:
  // The largest permit count a semaphore accepts.
  static constexpr std::uint64_t kMaxPermits = (std::uint64_t{1} << 61) - 1;

  // `permits` must lie in 1..=kMaxPermits (callers refuse other counts before a run).
  explicit Semaphore(std::uint64_t permits);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (owner_ != nullptr) owner_->release();
    }

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* owner) noexcept : owner_(owner) {}
    Semaphore* owner_;
  };

  // Waits for a permit in arrival order. Throws system_error(operation_aborted) when the
  // calling coroutine is cancelled while waiting; no permit is then taken.
  asio::awaitable<Permit> acquire();

  std::uint64_t available() const;

 private:
  void release();

  mutable std::mutex mutex_;
  std::uint64_t available_;
  std::deque<std::shared_ptr<ParkedWaiter>> waiters_;
};

}  // namespace zelkor::rt
