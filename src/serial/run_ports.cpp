#include "serial/run_ports.hpp"

namespace zelkor::serial {

RunPorts::Claim& RunPorts::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->release(opened_);
    owner_ = std::move(other.owner_);
    opened_ = std::exchange(other.opened_, false);
  }
  return *this;
}

RunPorts::Claim::~Claim() {
  if (owner_) owner_->release(opened_);
}

std::uint64_t RunPorts::begin_attempt() {
  const std::lock_guard lock(mutex_);
  ++held_;
  return closes_;
}

void RunPorts::release(bool opened) {
  const std::lock_guard lock(mutex_);
  --held_;
  if (opened) {
    ++closes_;
    // One descriptor freed: one waiter takes it.
    if (waiting_ > tickets_) {
      ++tickets_;
      closed_.notify_one();
    }
  }
  // Nothing of the run is left to close: every waiter tries once more, then gives up.
  if (held_ == 0) closed_.notify_all();
}

bool RunPorts::wait_for_close(std::uint64_t closes_before, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (closes_ != closes_before) return true;
  if (held_ == 0) return false;
  ++waiting_;
  const bool woken = closed_.wait_until(lock, deadline, [this] { return tickets_ > 0 || held_ == 0; });
  --waiting_;
  if (tickets_ > 0) --tickets_;
  return woken;
}

}  // namespace zelkor::serial
