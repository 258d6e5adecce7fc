#pragma once
// One suspended asynchronous operation that some other party completes: a descriptor freed,
// a task finished, a blocking job done, or the waiter's own cancellation. The owner
// completes it under its own lock, so exactly one of "woken" and "cancelled" wins.

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace zelkor::rt {

class ParkedWaiter : public std::enable_shared_from_this<ParkedWaiter> {
 public:
  template <class Handler>
  explicit ParkedWaiter(Handler handler) : slot_(asio::get_associated_cancellation_slot(handler)) {
    auto executor = asio::get_associated_executor(handler);
    resume_ = [handler = std::move(handler), work = asio::make_work_guard(executor), executor,
               slot = slot_](std::error_code error) mutable {
      // Resumes on the waiter's own executor, where its cancellation is also emitted.
      asio::post(executor, [handler = std::move(handler), work = std::move(work), slot, error]() mutable {
        if (slot.is_connected()) slot.clear();
        std::move(handler)(error);
      });
    };
  }

  // `on_cancel` runs when the waiter's cancellation is emitted; it must take the owner's lock
  // and complete the waiter with operation_aborted if the owner still holds it.
  void on_cancel(std::function<void()> on_cancel) {
    if (!slot_.is_connected()) return;
    slot_.assign([on_cancel = std::move(on_cancel)](asio::cancellation_type type) {
      if ((type & asio::cancellation_type::all) != asio::cancellation_type::none) on_cancel();
    });
  }

  // Completes the operation once; later calls return false and do nothing.
  bool complete(std::error_code error = {}) {
    if (done_.exchange(true, std::memory_order_acq_rel)) return false;
    auto resume = std::move(resume_);
    resume(error);
    return true;
  }

 private:
  asio::cancellation_slot slot_;
  std::move_only_function<void(std::error_code)> resume_;
  std::atomic<bool> done_{false};
};

// Suspends the calling coroutine; `park(std::shared_ptr<ParkedWaiter>)` hands the waiter to
// its owner (or completes it at once). Throws system_error(operation_aborted) when cancelled.
template <class Park>
asio::awaitable<void> park_until_woken(Park park) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::error_code)>(
      [](auto handler, Park park) { park(std::make_shared<ParkedWaiter>(std::move(handler))); }, asio::use_awaitable,
      std::move(park));
}

namespace detail {

// Parks the calling coroutine unless `ready()` holds, both under `mutex`: `hold(waiter)` hands
// the waiter to its owner. A cancellation calls `drop(waiter)` under `mutex`, which takes the
// waiter out again and says whether the owner still held it; if so the wait aborts. `keep`
// keeps `mutex` and what `hold` and `drop` touch alive for as long as the waiter may be woken.
template <class Ready, class Hold, class Drop>
asio::awaitable<void> park_under(std::shared_ptr<const void> keep, std::mutex& mutex, Ready ready, Hold hold, Drop drop) {
  // A named local: g++ 12 mishandles lambda temporaries inside co_await expressions.
  auto park = [keep = std::move(keep), &mutex, ready = std::move(ready), hold = std::move(hold),
               drop = std::move(drop)](std::shared_ptr<ParkedWaiter> waiter) {
    std::lock_guard lock(mutex);
    if (ready()) {
      waiter->complete();
      return;
    }
    hold(waiter);
    waiter->on_cancel([keep, &mutex, drop, weak = std::weak_ptr<ParkedWaiter>(waiter)] {
      std::lock_guard lock(mutex);
      auto parked = weak.lock();
      if (!parked || !drop(parked)) return;
      parked->complete(asio::error::operation_aborted);
    });
  };
  co_await park_until_woken(std::move(park));
}

}  // namespace detail

// Parks the calling coroutine in `state->waiter` (a std::shared_ptr<ParkedWaiter>) unless
// `ready()` holds, both under `state->mutex`; whoever wakes it takes it out of the slot first.
// A cancellation takes it out again and aborts the wait. `state` stays alive for as long as the
// waiter may be woken.
template <class State, class Ready>
asio::awaitable<void> park_in_slot(std::shared_ptr<State> state, Ready ready) {
  std::shared_ptr<ParkedWaiter>& slot = state->waiter;
  auto hold = [&slot](std::shared_ptr<ParkedWaiter> waiter) { slot = std::move(waiter); };
  auto drop = [&slot](const std::shared_ptr<ParkedWaiter>& waiter) {
    if (slot != waiter) return false;
    slot.reset();
    return true;
  };
  std::mutex& mutex = state->mutex;
  co_await detail::park_under(std::move(state), mutex, std::move(ready), std::move(hold), std::move(drop));
}

// Coroutines parked in arrival order.
using ParkedQueue = std::deque<std::shared_ptr<ParkedWaiter>>;

// Parks the calling coroutine at the back of `queue` unless `ready()` holds, both under `mutex`;
// whoever wakes it takes it out of the queue first (wake_longest). A cancellation takes it out
// again and aborts the wait. `owner` keeps `mutex` and `queue` alive for as long as the waiter
// may be woken.
template <class Ready>
asio::awaitable<void> park_in_queue(std::shared_ptr<const void> owner, std::mutex& mutex, ParkedQueue& queue,
                                    Ready ready) {
  auto hold = [&queue](std::shared_ptr<ParkedWaiter> waiter) { queue.push_back(std::move(waiter)); };
  auto drop = [&queue](const std::shared_ptr<ParkedWaiter>& waiter) {
    const auto it = std::find(queue.begin(), queue.end(), waiter);
    if (it == queue.end()) return false;
    queue.erase(it);
    return true;
  };
  co_await detail::park_under(std::move(owner), mutex, std::move(ready), std::move(hold), std::move(drop));
}

// Under the owner's lock: takes the longest waiter out of `queue` and wakes it. False when no
// waiter was left to wake. A cancelled waiter has left the queue already, so the front one
// always takes the wake.
inline bool wake_longest(ParkedQueue& queue) {
  if (queue.empty()) return false;
  std::shared_ptr<ParkedWaiter> next = std::move(queue.front());
  queue.pop_front();
  next->complete();
  return true;
}

}  // namespace zelkor::rt
