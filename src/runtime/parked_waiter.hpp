#pragma once
// One suspended asynchronous operation that some other party completes: a permit handed
// over, a task finished, a blocking job done, or the waiter's own cancellation. The owner
// completes it under its own lock, so exactly one of "woken" and "cancelled" wins.

#include <asio.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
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

// Parks the calling coroutine in `state->waiter` unless `ready()` holds, both under
// `state->mutex`; whoever wakes it takes it out of the slot first. A cancellation takes it out
// again and aborts the wait. `state` stays alive for as long as the waiter may be woken.
template <class State, class Ready>
asio::awaitable<void> park_in_slot(std::shared_ptr<State> state, Ready ready) {
  // A named local: g++ 12 mishandles lambda temporaries inside co_await expressions.
  auto park = [state, ready = std::move(ready)](std::shared_ptr<ParkedWaiter> waiter) {
    std::lock_guard lock(state->mutex);
    if (ready()) {
      waiter->complete();
      return;
    }
    state->waiter = waiter;
    waiter->on_cancel([state, weak = std::weak_ptr<ParkedWaiter>(waiter)] {
      std::lock_guard lock(state->mutex);
      auto parked = weak.lock();
      if (!parked || state->waiter != parked) return;
      state->waiter.reset();
      parked->complete(asio::error::operation_aborted);
    });
  };
  co_await park_until_woken(std::move(park));
}

}  // namespace zelkor::rt
