#pragma once
// Awaiting a job on a blocking pool from a coroutine. When the awaiting side is cancelled it
// stops waiting at once; the job runs on to its end and its result is dropped.

#include <asio.hpp>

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

// `pool.submit(std::move_only_function<void()>)` runs the job on a thread of its own, or
// returns the error of the thread it could not start. The job's result must be movable; an
// exception it throws is rethrown in the awaiting coroutine. A job that cannot be started is
// dropped without running, and its submission's error is the result.
template <class Pool, class Job>
asio::awaitable<std::expected<std::invoke_result_t<Job&>, std::error_code>> run_blocking(Pool& pool, Job job) {
  using Result = std::invoke_result_t<Job&>;
  static_assert(!std::is_void_v<Result>, "return a value from blocking jobs");
  struct State {
    std::mutex mutex;
    std::optional<Result> result;
    std::exception_ptr error;
    bool done = false;
    std::shared_ptr<ParkedWaiter> waiter;
  };
  auto state = std::make_shared<State>();
  auto submitted = pool.submit([state, job = std::move(job)]() mutable {
    std::optional<Result> result;
    std::exception_ptr error;
    try {
      result.emplace(job());
    } catch (...) {
      error = std::current_exception();
    }
    std::shared_ptr<ParkedWaiter> waiter;
    {
      std::lock_guard lock(state->mutex);
      state->result = std::move(result);
      state->error = error;
      state->done = true;
      waiter = std::move(state->waiter);
    }
    if (waiter) waiter->complete();
  });
  if (!submitted) co_return std::unexpected(submitted.error());
  co_await park_in_slot(state, [state = state.get()] { return state->done; });
  std::lock_guard lock(state->mutex);
  if (state->error) std::rethrow_exception(state->error);
  co_return std::move(*state->result);
}

}  // namespace zelkor::rt
