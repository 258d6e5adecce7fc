#include "runtime/blocking_pool.hpp"

#include <utility>

#include "error/panic.hpp"

namespace zelkor::rt {
namespace {

thread_local const BlockingPool* current_pool = nullptr;

// Takes the job by value so that it is destroyed here, before the pool's lock is taken again.
void run_contained(std::move_only_function<void()> job) {
  try {
    job();
  } catch (...) {
    if (forced_unwind_in_flight()) throw;
    // A failed job ends only itself; whoever waits for its result learns of it there.
  }
}

}  // namespace

BlockingPool::BlockingPool(std::string thread_name, std::size_t stack_size, std::size_t max_threads,
                           std::chrono::steady_clock::duration idle_timeout)
    : thread_name_(std::move(thread_name)),
      stack_size_(stack_size),
      max_threads_(max_threads),
      idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() {
  std::deque<std::move_only_function<void()>> dropped;  // destroyed after the lock is released
  std::optional<Thread> last;
  {
    std::unique_lock lock(mutex_);
    shutting_down_ = true;
    dropped.swap(queue_);
    work_ready_.notify_all();
    all_retired_.wait(lock, [this] { return threads_.empty(); });
    last = std::move(last_retired_);
  }
}

std::expected<void, std::error_code> BlockingPool::submit(std::move_only_function<void()> job) {
  std::move_only_function<void()> refused;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  if (shutting_down_) throw Panic("job submitted to a blocking pool that is shutting down");
  queue_.push_back(std::move(job));
  if (queue_.size() <= idle_) {
    work_ready_.notify_one();
    return {};
  }
  if (threads_.size() >= max_threads_) return {};  // a busy thread takes it when it is free
  auto started = start_thread_locked();
  if (!started && threads_.empty()) {
    refused = std::move(queue_.back());
    queue_.pop_back();
    return std::unexpected(started.error());
  }
  return {};
}

bool BlockingPool::on_pool_thread() const noexcept { return current_pool == this; }

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::expected<void, std::error_code> BlockingPool::start_thread_locked() {
  const std::uint64_t id = next_id_++;
  auto thread = Thread::start(thread_name_, stack_size_, [this, id] { thread_loop(id); });
  if (!thread) return std::unexpected(thread.error());
  // The new thread needs the lock before it can look itself up, so it always finds its entry.
  threads_.emplace(id, std::move(*thread));
  return {};
}

void BlockingPool::thread_loop(std::uint64_t id) {
  current_pool = this;
  std::unique_lock lock(mutex_);
  // Also on a forced unwind out of a job, so that the pool never counts a thread that is gone.
  struct Retire {
    BlockingPool& pool;
    std::uint64_t id;
    std::unique_lock<std::mutex>& lock;
    ~Retire() { pool.retire_locked(id, lock); }
  } retire{*this, id, lock};
  for (;;) {
    if (shutting_down_) return;
    if (!queue_.empty()) {
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_contained(std::move(job));
      lock.lock();
      continue;
    }
    ++idle_;
    const bool woken = work_ready_.wait_for(lock, idle_timeout_, [this] { return shutting_down_ || !queue_.empty(); });
    --idle_;
    if (!woken) return;
  }
}

void BlockingPool::retire_locked(std::uint64_t id, std::unique_lock<std::mutex>& lock) {
  if (!lock.owns_lock()) lock.lock();
  auto self = threads_.extract(id);
  std::optional<Thread> previous = std::exchange(last_retired_, std::move(self.mapped()));
  if (threads_.empty()) all_retired_.notify_all();
  lock.unlock();
  // `previous` is joined as it goes out of scope, without the lock: it has left its loop
  // already, so the wait is short.
}

}  // namespace zelkor::rt
