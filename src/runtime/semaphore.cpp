#include "runtime/semaphore.hpp"

#include <algorithm>

#include "error/panic.hpp"

namespace zelkor::rt {

Semaphore::Semaphore(std::uint64_t permits) : available_(permits) {
  if (permits == 0 || permits > kMaxPermits) throw Panic("semaphore permit count out of range");
}

asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (available_ > 0 && waiters_.empty()) {
      --available_;
      co_return Permit(this);
    }
  }
  // A named local: g++ 12 mishandles lambda temporaries inside co_await expressions.
  auto park = [this](std::shared_ptr<ParkedWaiter> waiter) {
    std::lock_guard lock(mutex_);
    if (available_ > 0 && waiters_.empty()) {
      --available_;
      waiter->complete();
      return;
    }
    waiters_.push_back(waiter);
    waiter->on_cancel([this, weak = std::weak_ptr<ParkedWaiter>(waiter)] {
      std::lock_guard lock(mutex_);
      auto parked = weak.lock();
      auto it = std::find(waiters_.begin(), waiters_.end(), parked);
      if (it == waiters_.end()) return;
      waiters_.erase(it);
      parked->complete(asio::error::operation_aborted);
    });
  };
  co_await park_until_woken(std::move(park));
  // Woken only by release(), which handed its permit over to this waiter.
  co_return Permit(this);
}

std::uint64_t Semaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

void Semaphore::release() {
  std::lock_guard lock(mutex_);
  while (!waiters_.empty()) {
    std::shared_ptr<ParkedWaiter> next = std::move(waiters_.front());
    waiters_.pop_front();
    if (next->complete()) return;
  }
  ++available_;
}

}  // namespace zelkor::rt
