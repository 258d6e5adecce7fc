#pragma once
// Where new tasks are spawned: always one executor, or each worker context in turn.

#include <asio.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace zelkor::rt {

class ExecutorRing {
 public:
  explicit ExecutorRing(std::vector<asio::any_io_executor> executors) : executors_(std::move(executors)) {}

  asio::any_io_executor next() noexcept {
    return executors_[cursor_.fetch_add(1, std::memory_order_relaxed) % executors_.size()];
  }

 private:
  std::vector<asio::any_io_executor> executors_;  // never empty
  std::atomic<std::size_t> cursor_{0};
};

class ExecutorSource {
 public:
  // A single executor: every task goes there.
  template <class Executor>
    requires asio::execution::is_executor<Executor>::value
  ExecutorSource(Executor executor)  // NOLINT: implicit on purpose
      : ring_(std::make_shared<ExecutorRing>(std::vector<asio::any_io_executor>{asio::any_io_executor(std::move(executor))})) {}
  explicit ExecutorSource(std::shared_ptr<ExecutorRing> ring) : ring_(std::move(ring)) {}

  asio::any_io_executor next() const noexcept { return ring_->next(); }

 private:
  std::shared_ptr<ExecutorRing> ring_;
};

}  // namespace zelkor::rt
