#pragma once
// A process-wide cell holding one Runtime: built once on first use, then never shut down or
// destroyed (no destructor may run under live workers at exit). A failed build leaves it
// empty for the next caller to try again. A forked child inherits a filled cell with no
// threads behind it, so the child's copy is emptied at fork and the child builds afresh.

#include <pthread.h>

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "runtime/runtime.hpp"

namespace zelkor::rt {

class RuntimeCell {
 public:
  constexpr RuntimeCell() noexcept = default;
  RuntimeCell(const RuntimeCell&) = delete;
  RuntimeCell& operator=(const RuntimeCell&) = delete;
  // Leaves the runtime alone (it stays leaked); only the fork handling forgets the cell.
  ~RuntimeCell();

  // The runtime, or null while the cell is empty.
  Runtime* get() const noexcept { return runtime_.load(std::memory_order_acquire); }

  // The runtime, built by `build()` (returning std::expected<std::unique_ptr<Runtime>,
  // std::string>) when the cell is empty. Exactly one caller builds at a time; the others
  // wait and then see its runtime. A build error is returned and leaves the cell empty; an
  // exception from `build` passes through and leaves it empty as well.
  template <class Build>
  std::expected<Runtime*, std::string> get_or_build(Build&& build);

 private:
  class Guard {
   public:
    explicit Guard(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~Guard() { pthread_mutex_unlock(&mutex_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    pthread_mutex_t& mutex_;
  };

  static void reset_watched_cells_in_fork_child() noexcept;
  void watch_forks_locked();
  void reset_in_fork_child() noexcept;

  std::atomic<Runtime*> runtime_{nullptr};
  // A plain pthread mutex because the fork child must re-initialise it: a thread that held it
  // in the parent does not exist in the child.
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  bool fork_watched_ = false;  // guarded by mutex_
};

template <class Build>
std::expected<Runtime*, std::string> RuntimeCell::get_or_build(Build&& build) {
  if (Runtime* runtime = get()) return runtime;
  Guard guard(mutex_);
  if (Runtime* runtime = get()) return runtime;
  // Before building: a fork while the build runs must reset this cell's lock in the child.
  watch_forks_locked();
  std::expected<std::unique_ptr<Runtime>, std::string> built = std::forward<Build>(build)();
  if (!built) return std::unexpected(std::move(built.error()));
  Runtime* runtime = built->release();  // leaked on purpose
  runtime_.store(runtime, std::memory_order_release);
  return runtime;
}

// A process-wide cell: constant-initialised and never destroyed, since threads may reach it
// until the process is gone.
union NeverDestroyedCell {
  constexpr NeverDestroyedCell() : cell() {}
  ~NeverDestroyedCell() {}
  RuntimeCell cell;
};

}  // namespace zelkor::rt
