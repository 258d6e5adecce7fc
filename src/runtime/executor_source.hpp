#pragma once
// Where new tasks are spawned: always one executor, or each worker context in turn.

#include <asio.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace zelkor::rt {

// Marks a context that exactly one thread runs: work that keeps state of its own there needs
// no lock or strand. A context without it may be run by several threads.
class RunByOneThread final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit RunByOneThread(asio::execution_context& context) : service(context) {}

 private:
  void shutdown() override {}
};

class ExecutorRing {
 public:
  // `contexts`: the io_contexts behind the executors, where there are such.
  ExecutorRing(std::vector<asio::any_io_executor> executors, std::vector<asio::io_context*> contexts)
      : executors_(std::move(executors)), contexts_(std::move(contexts)) {}

  asio::any_io_executor next() noexcept {
    return executors_[cursor_.fetch_add(1, std::memory_order_relaxed) % executors_.size()];
  }

  std::span<asio::io_context* const> contexts() const noexcept { return contexts_; }

 private:
  std::vector<asio::any_io_executor> executors_;  // never empty
  std::vector<asio::io_context*> contexts_;
  std::atomic<std::size_t> cursor_{0};
};

class ExecutorSource {
 public:
  // A single executor: every task goes there.
  template <class Executor>
  requires asio::execution::is_executor<Executor>::value
  ExecutorSource(Executor executor)  // NOLINT: implicit on purpose
      : ring_(std::make_shared<ExecutorRing>(std::vector<asio::any_io_executor>{asio::any_io_executor(executor)},
                                             contexts_of(executor))) {}
  explicit ExecutorSource(std::shared_ptr<ExecutorRing> ring) : ring_(std::move(ring)) {}

  asio::any_io_executor next() const noexcept { return ring_->next(); }
  // The io_contexts behind the executors: where work that needs a context of its own goes.
  std::span<asio::io_context* const> contexts() const noexcept { return ring_->contexts(); }

 private:
  template <class Executor>
  static std::vector<asio::io_context*> contexts_of(const Executor& executor) {
    if constexpr (std::is_same_v<Executor, asio::io_context::executor_type>) {
      return {&executor.context()};
    } else {
      return {};
    }
  }

  std::shared_ptr<ExecutorRing> ring_;
};

}  // namespace zelkor::rt
