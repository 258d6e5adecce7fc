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
    waiters_.push_back({waiter, nullptr, 1});
    waiter->on_cancel([this, weak = std::weak_ptr<ParkedWaiter>(waiter)] {
      std::lock_guard lock(mutex_);
      auto parked = weak.lock();
      if (!parked) return;
      auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.parked == parked; });
      if (it == waiters_.end()) return;
      waiters_.erase(it);
      parked->complete(asio::error::operation_aborted);
    });
  };
  co_await park_until_woken(std::move(park));
  // Woken only by release(), which handed its permit over to this waiter.
  co_return Permit(this);
}

std::uint64_t Semaphore::claim(Claimant& claimant, std::uint64_t count) {
  std::lock_guard lock(mutex_);
  std::uint64_t at_once = 0;
  if (waiters_.empty()) {
    at_once = std::min(available_, count);
    available_ -= at_once;
  }
  if (const std::uint64_t queued = count - at_once; queued > 0) {
    if (!waiters_.empty() && waiters_.back().claimant == &claimant) {
      waiters_.back().count += queued;
    } else {
      waiters_.push_back({nullptr, &claimant, queued});
    }
  }
  return at_once;
}

bool Semaphore::pass_on(Claimant& claimant) {
  std::lock_guard lock(mutex_);
  if (!waiters_.empty() && waiters_.front().claimant == &claimant) {
    if (--waiters_.front().count == 0) waiters_.pop_front();
    return true;
  }
  hand_over();
  return false;
}

void Semaphore::withdraw(Claimant& claimant) {
  std::lock_guard lock(mutex_);
  std::erase_if(waiters_, [&](const Waiter& w) { return w.claimant == &claimant; });
}

std::uint64_t Semaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

void Semaphore::release() {
  std::lock_guard lock(mutex_);
  hand_over();
}

void Semaphore::hand_over() {
  while (!waiters_.empty()) {
    Waiter& front = waiters_.front();
    if (front.claimant != nullptr) {
      Claimant& claimant = *front.claimant;
      if (--front.count == 0) waiters_.pop_front();
      claimant.granted();
      return;
    }
    std::shared_ptr<ParkedWaiter> next = std::move(front.parked);
    waiters_.pop_front();
    if (next->complete()) return;
  }
  ++available_;
}

}  // namespace zelkor::rt
