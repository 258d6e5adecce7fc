#pragma once
// Awaiting a job on a blocking pool from a coroutine. When the awaiting side is cancelled, or
// stops waiting at its deadline, the job runs on to its end and its result is dropped; the job
// shares nothing with the waiter but the result slot, so it never touches a waiter that is gone.

#include <asio.hpp>

#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "runtime/parked_waiter.hpp"

namespace zelkor::rt {
namespace detail {

template <class Result>
struct BlockingSlot {
  std::mutex mutex;
  std::optional<Result> result;
  std::exception_ptr error;
  bool done = false;
  std::shared_ptr<ParkedWaiter> waiter;

  // Wakes the waiter, if one is parked, without completing the slot.
  void wake() {
    std::shared_ptr<ParkedWaiter> parked;
    {
      std::lock_guard lock(mutex);
      parked = std::move(waiter);
    }
    if (parked) parked->complete();
  }

  bool finished() {
    std::lock_guard lock(mutex);
    return done;
  }

  Result take() {
    std::lock_guard lock(mutex);
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }
};

template <class Pool, class Job>
auto submit_blocking(Pool& pool, Job job)
    -> std::expected<std::shared_ptr<BlockingSlot<std::invoke_result_t<Job&>>>, std::error_code> {
  using Result = std::invoke_result_t<Job&>;
  static_assert(!std::is_void_v<Result>, "return a value from blocking jobs");
  auto slot = std::make_shared<BlockingSlot<Result>>();
  auto submitted = pool.submit([slot, job = std::move(job)]() mutable {
    std::optional<Result> result;
    std::exception_ptr error;
    try {
      result.emplace(job());
    } catch (...) {
      error = std::current_exception();
    }
    std::shared_ptr<ParkedWaiter> waiter;
    {
      std::lock_guard lock(slot->mutex);
      slot->result = std::move(result);
      slot->error = error;
      slot->done = true;
      waiter = std::move(slot->waiter);
    }
    if (waiter) waiter->complete();
  });
  if (!submitted) return std::unexpected(submitted.error());
  return slot;
}

}  // namespace detail

// `pool.submit(std::move_only_function<void()>)` runs the job on a thread of its own, or
// returns the error of the thread it could not start. The job's result must be movable; an
// exception it throws is rethrown in the awaiting coroutine. A job that cannot be started is
// dropped without running, and its submission's error is the result.
template <class Pool, class Job>
asio::awaitable<std::expected<std::invoke_result_t<Job&>, std::error_code>> run_blocking(Pool& pool, Job job) {
  auto slot = detail::submit_blocking(pool, std::move(job));
  if (!slot) co_return std::unexpected(slot.error());
  co_await park_in_slot(*slot, [slot = slot->get()] { return slot->done; });
  co_return (*slot)->take();
}

// As run_blocking, waiting at most until `deadline`: timed_out when it passed first. A result
// that is there when the waiter wakes counts, even past the deadline.
template <class Pool, class Job>
asio::awaitable<std::expected<std::invoke_result_t<Job&>, std::error_code>> run_blocking_until(
    Pool& pool, Job job, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  auto slot = detail::submit_blocking(pool, std::move(job));
  if (!slot) co_return std::unexpected(slot.error());
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(deadline);
  // The handler holds the slot, not the frame: cancelling the timer with the frame is harmless.
  timer.async_wait([slot = *slot](std::error_code error) {
    if (!error) slot->wake();
  });
  co_await park_in_slot(*slot, [slot = slot->get(), deadline] { return slot->done || Clock::now() >= deadline; });
  if (!(*slot)->finished()) co_return std::unexpected(std::make_error_code(std::errc::timed_out));
  co_return (*slot)->take();
}

}  // namespace zelkor::rt
