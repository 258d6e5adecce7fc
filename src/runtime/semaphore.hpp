#pragma once
// A counting semaphore for batches of tasks. A batch waits as one claimant that queues many
// tasks at once and takes a permit per task in the tasks' queue order, without a coroutine or
// an allocation per task. A released permit goes straight to the longest waiter.

#include <cstdint>
#include <deque>
#include <mutex>

namespace zelkor::rt {

class Semaphore {
 public:
  // The largest permit count a semaphore accepts.
  static constexpr std::uint64_t kMaxPermits = (std::uint64_t{1} << 61) - 1;

  // `permits` must lie in 1..=kMaxPermits (callers refuse other counts before a run).
  explicit Semaphore(std::uint64_t permits);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // The owner of queued tasks. `granted()` runs under the semaphore's lock, on the thread of
  // whoever released the permit: it may only record the permit or post work, never call back
  // into the semaphore.
  class Claimant {
   public:
    virtual void granted() = 0;

   protected:
    ~Claimant() = default;
  };

  // Queues `count` tasks of `claimant` behind every waiter queued now. Returns how many of them
  // took a permit at once; the others take theirs through `granted()`, one call per permit.
  std::uint64_t claim(Claimant& claimant, std::uint64_t count);
  // A task of `claimant` ended and its permit goes to the longest waiter: true when that is the
  // next queued task of `claimant` itself, which the caller then runs on the same permit.
  bool pass_on(Claimant& claimant);
  // Gives back one permit taken through claim() or granted().
  void release();
  // Drops every task of `claimant` still queued; none of them takes a permit afterwards.
  void withdraw(Claimant& claimant);

  std::uint64_t available() const;

 private:
  // One entry of the queue: `count` consecutive tasks of a claimant.
  struct Waiter {
    Claimant* claimant;
    std::uint64_t count;
  };

  // Hands one permit to the longest waiter, or keeps it when none is left. Under the lock.
  void hand_over();

  mutable std::mutex mutex_;
  std::uint64_t available_;
  std::deque<Waiter> waiters_;
};

}  // namespace zelkor::rt
