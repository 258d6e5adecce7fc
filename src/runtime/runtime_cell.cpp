#include "runtime/runtime_cell.hpp"

#include <array>
#include <cstring>

#include "error/panic.hpp"

namespace zelkor::rt {
namespace {

// Lock-free, so the fork child can walk it whatever the parent's threads were doing.
std::array<std::atomic<RuntimeCell*>, 8> watched_cells{};

}  // namespace

void RuntimeCell::reset_watched_cells_in_fork_child() noexcept {
  for (auto& slot : watched_cells) {
    if (RuntimeCell* cell = slot.load(std::memory_order_acquire)) cell->reset_in_fork_child();
  }
}

RuntimeCell::~RuntimeCell() {
  for (auto& slot : watched_cells) {
    RuntimeCell* self = this;
    slot.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  }
}

void RuntimeCell::watch_forks_locked() {
  if (fork_watched_) return;
  static const int installed = pthread_atfork(nullptr, nullptr, reset_watched_cells_in_fork_child);
  if (installed != 0) throw Panic("could not install the fork handler of the runtimes");
  for (auto& slot : watched_cells) {
    RuntimeCell* empty = nullptr;
    if (slot.compare_exchange_strong(empty, this, std::memory_order_acq_rel)) {
      fork_watched_ = true;
      return;
    }
  }
  throw Panic("too many runtime cells to reset at fork");
}

void RuntimeCell::reset_in_fork_child() noexcept {
  // The old runtime's threads are gone and its locks may be held by them: leak it unrun.
  runtime_.store(nullptr, std::memory_order_relaxed);
  const pthread_mutex_t unlocked = PTHREAD_MUTEX_INITIALIZER;
  std::memcpy(static_cast<void*>(&mutex_), &unlocked, sizeof mutex_);
}

}  // namespace zelkor::rt
