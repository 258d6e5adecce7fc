/*
 * Keeps each permit either free in available_ or with a task, all under one mutex. Tasks queue
 * only when no permit is free, so available_ is 0 while waiters_ holds anything. A returned permit
 * therefore goes to the front entry, and counts as free only when the queue is empty.
 */
#include "runtime/semaphore.hpp"

#include <algorithm>

#include "error/panic.hpp"

namespace zelkor::rt {

Semaphore::Semaphore(std::uint64_t permits) : available_(permits) {
  if (permits == 0 || permits > kMaxPermits) throw Panic("semaphore permit count out of range");
}

std::uint64_t Semaphore::claim(Claimant& claimant, std::uint64_t count) {
  std::lock_guard lock(mutex_);
  std::uint64_t at_once = 0;
  if (waiters_.empty()) {
    // With 3 permits free, a claim of 5 returns 3 and queues 2.
    at_once = std::min(available_, count);
    available_ -= at_once;
  }
  if (const std::uint64_t queued = count - at_once; queued > 0) {
    if (!waiters_.empty() && waiters_.back().claimant == &claimant) {
      waiters_.back().count += queued;
    } else {
      waiters_.push_back({&claimant, queued});
    }
  }
  return at_once;
}

bool Semaphore::pass_on(Claimant& claimant) {
  std::lock_guard lock(mutex_);
  if (!waiters_.empty() && waiters_.front().claimant == &claimant) {
    // The permit stays with the caller, so available_ is untouched and granted() is not called.
    if (--waiters_.front().count == 0) waiters_.pop_front();
    return true;
  }
  hand_over();
  return false;
}

void Semaphore::withdraw(Claimant& claimant) {
  std::lock_guard lock(mutex_);
  // Permits already taken are not given back here.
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
  if (waiters_.empty()) {
    ++available_;
    return;
  }
  Claimant& claimant = *waiters_.front().claimant;
  if (--waiters_.front().count == 0) waiters_.pop_front();
  claimant.granted();
}

}  // namespace zelkor::rt
