#pragma once
// Threads for jobs that block (name resolution, ICMP sweeps, serial probes), started on demand
// when no idle thread is free, up to a cap; a thread idle for too long ends.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "runtime/thread.hpp"

namespace zelkor::rt {

class BlockingPool {
 public:
  static constexpr std::size_t kMaxThreads = 512;
  static constexpr std::chrono::seconds kIdleTimeout{10};

  BlockingPool(std::string thread_name, std::size_t stack_size, std::size_t max_threads = kMaxThreads,
               std::chrono::steady_clock::duration idle_timeout = kIdleTimeout);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Drops the jobs no thread has taken yet and waits for the running ones.
  ~BlockingPool();

  // Runs `job` on a pool thread; a job that throws ends only itself. When no thread exists and
  // none can be started the job is dropped without running and the error is the thread
  // creation's. Submitting to a pool that is being destroyed throws Panic: nothing may.
  std::expected<void, std::error_code> submit(std::move_only_function<void()> job);

  // True on the threads of this pool.
  bool on_pool_thread() const noexcept;

  // Threads alive now, busy or idle.
  std::size_t thread_count() const;

 private:
  std::expected<void, std::error_code> start_thread_locked();
  void thread_loop(std::uint64_t id);
  void retire_locked(std::uint64_t id, std::unique_lock<std::mutex>& lock);

  const std::string thread_name_;
  const std::size_t stack_size_;
  const std::size_t max_threads_;
  const std::chrono::steady_clock::duration idle_timeout_;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_retired_;
  std::deque<std::move_only_function<void()>> queue_;
  std::map<std::uint64_t, Thread> threads_;
  // The last thread to retire: the next one to retire joins it, the destructor joins the
  // last, so every thread is joined without any thread joining itself.
  std::optional<Thread> last_retired_;
  std::uint64_t next_id_ = 0;
  std::size_t idle_ = 0;
  bool shutting_down_ = false;
};

}  // namespace zelkor::rt
