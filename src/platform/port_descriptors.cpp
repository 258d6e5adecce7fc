#include "platform/port_descriptors.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>

namespace zelkor::platform {
namespace {

// Sections read-lock it, a fork write-locks it (a waiting fork holds off new sections).
pthread_rwlock_t fork_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
// Guards the record among the sections that may run at once.
std::mutex record_mutex;

// Never destroyed: probe threads may still close ports while the process exits.
std::unordered_set<int>& record() {
  static auto* const fds = new std::unordered_set<int>();
  return *fds;
}

void before_fork() noexcept { pthread_rwlock_wrlock(&fork_lock); }

void after_fork_in_parent() noexcept { pthread_rwlock_unlock(&fork_lock); }

void after_fork_in_child() noexcept {
  // No section is open: the fork waited for them all. Only the descriptors are closed; the
  // exclusive flag belongs to the tty, which the parent still holds.
  for (const int fd : record()) ::close(fd);
  record().clear();
  // Locked by a thread of the parent, which the child does not have: made afresh.
  const pthread_rwlock_t unlocked = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
  std::memcpy(static_cast<void*>(&fork_lock), &unlocked, sizeof fork_lock);
}

int watch_forks() noexcept {
  static const int installed = pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
  return installed;
}

}  // namespace

namespace detail {

PortFdSection::PortFdSection() noexcept { pthread_rwlock_rdlock(&fork_lock); }

PortFdSection::~PortFdSection() { pthread_rwlock_unlock(&fork_lock); }

bool strike_off(int fd) noexcept {
  const std::lock_guard lock(record_mutex);
  return record().erase(fd) != 0;
}

}  // namespace detail

PortFd& PortFd::operator=(PortFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

SystemResult<PortFd> PortFd::open(const char* path, int flags) {
  if (const int error = watch_forks(); error != 0) return fail(error);
  const detail::PortFdSection section;
  const int fd = ::open(path, flags);
  if (fd < 0) return fail_last();
  try {
    const std::lock_guard lock(record_mutex);
    record().insert(fd);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return fail(ENOMEM);
  }
  return PortFd(fd);
}

int PortFd::release() noexcept { return std::exchange(fd_, -1); }

void PortFd::reset() noexcept {
  if (fd_ < 0) return;
  const int fd = std::exchange(fd_, -1);
  close_port_fd(
      fd, [fd] { ::close(fd); }, [] {});
}

}  // namespace zelkor::platform
