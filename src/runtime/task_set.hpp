#pragma once
// A set of coroutines spawned onto an executor, each on a strand of its own, joined in the
// order they finish. Dropping the set aborts the tasks still running at their next
// suspension point. A task that ends with an exception yields nothing and takes nothing
// else down.

#include <asio.hpp>

#include <cstddef>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/executor_source.hpp"
#include "runtime/parked_waiter.hpp"

namespace zelkor::rt {

template <class T>
class TaskSet {
 public:
  explicit TaskSet(ExecutorSource executors) : executors_(std::move(executors)) {}
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() { abort_all(); }

  void spawn(asio::awaitable<T> task) {
    auto strand = asio::make_strand(executors_.next());
    auto entry = std::make_shared<Entry>(strand);
    {
      std::lock_guard lock(shared_->mutex);
      shared_->running.push_back(entry);
      entry->position = std::prev(shared_->running.end());
    }
    asio::co_spawn(strand, std::move(task),
                   asio::bind_cancellation_slot(entry->signal.slot(),
                                                [shared = shared_, entry](std::exception_ptr error, T value) {
                                                  shared->finish(entry, error ? std::nullopt
                                                                              : std::optional<T>(std::move(value)));
                                                }));
  }

  // The result of the next task to finish; nullopt once no task is left.
  asio::awaitable<std::optional<T>> join_next() {
    for (;;) {
      {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->finished.empty()) {
          T value = std::move(shared_->finished.front());
          shared_->finished.pop_front();
          co_return std::optional<T>(std::move(value));
        }
        if (shared_->running.empty()) co_return std::nullopt;
      }
      co_await park_in_slot(shared_, [shared = shared_.get()] {
        return !shared->finished.empty() || shared->running.empty();
      });
    }
  }

  bool empty() const { return size() == 0; }

  // Tasks held: running, or finished and not joined yet.
  std::size_t size() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running.size() + shared_->finished.size();
  }

  // Asks every running task to stop at its next suspension point.
  void abort_all() {
    std::lock_guard lock(shared_->mutex);
    for (const auto& entry : shared_->running) {
      // The signal is emitted on the task's own strand, never beside the running coroutine.
      asio::dispatch(entry->strand, [entry] { entry->signal.emit(asio::cancellation_type::terminal); });
    }
  }

 private:
  struct Entry {
    explicit Entry(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;
    typename std::list<std::shared_ptr<Entry>>::iterator position;
  };

  struct Shared {
    std::mutex mutex;
    std::list<std::shared_ptr<Entry>> running;
    std::deque<T> finished;
    std::shared_ptr<ParkedWaiter> waiter;  // the joiner, while it waits

    void finish(const std::shared_ptr<Entry>& entry, std::optional<T> value) {
      std::shared_ptr<ParkedWaiter> wake;
      {
        std::lock_guard lock(mutex);
        running.erase(entry->position);
        if (value) finished.push_back(std::move(*value));
        if (value || running.empty()) wake = std::move(waiter);
      }
      if (wake) wake->complete();
    }
  };

  ExecutorSource executors_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Joins every task of a set whose tasks may give nothing: the values given, in completion
// order. Await it at once; `tasks` must outlive the wait.
template <class T>
asio::awaitable<std::vector<T>> join_values(TaskSet<std::optional<T>>& tasks) {
  std::vector<T> values;
  for (;;) {
    std::optional<std::optional<T>> finished = co_await tasks.join_next();
    if (!finished) break;
    if (*finished) values.push_back(std::move(**finished));
  }
  co_return values;
}

}  // namespace zelkor::rt
