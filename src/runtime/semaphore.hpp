#pragma once
// A counting semaphore for coroutines and for batches of tasks. A released permit goes straight
// to the longest waiter; a permit is an RAII value, so a task aborted while holding one gives it
// back. A batch waits as one claimant that queues many tasks at once and takes a permit per task
// in the tasks' queue order, without a coroutine or an allocation per task.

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

  // The owner of queued tasks. `granted()` runs under the semaphore's lock, on the thread of
  // whoever released the permit: it may only record the permit or post work, never call back
  // into the semaphore.
  class Claimant {
   public:
    virtual void granted() = 0;

   protected:
    ~Claimant() = default;
  };

  // Waits for a permit in arrival order. Throws system_error(operation_aborted) when the
  // calling coroutine is cancelled while waiting; no permit is then taken.
  asio::awaitable<Permit> acquire();

  // Queues `count` tasks of `claimant` behind every waiter queued now. Returns how many of them
  // took a permit at once; the others take theirs through `granted()`, one call per permit.
  std::uint64_t claim(Claimant& claimant, std::uint64_t count);
  // A task of `claimant` ended and its permit goes to the longest waiter: true when that is the
  // next queued task of `claimant` itself, which the caller then runs on the same permit.
  bool pass_on(Claimant& claimant);
  // Gives back one permit taken through claim() or granted().
  void release_claimed() { release(); }
  // Drops every task of `claimant` still queued; none of them takes a permit afterwards.
  void withdraw(Claimant& claimant);

  std::uint64_t available() const;

 private:
  // One entry of the queue: a parked coroutine, or `count` consecutive tasks of a claimant.
  struct Waiter {
    std::shared_ptr<ParkedWaiter> parked;
    Claimant* claimant = nullptr;
    std::uint64_t count = 0;
  };

  void release();
  // Hands one permit to the longest waiter, or keeps it when none is left. Under the lock.
  void hand_over();

  mutable std::mutex mutex_;
  std::uint64_t available_;
  std::deque<Waiter> waiters_;
};

}  // namespace zelkor::rt
