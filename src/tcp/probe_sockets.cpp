#include "tcp/probe_sockets.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zelkor::tcp {

ProbeSockets::Claim& ProbeSockets::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->release(opened_);
    owner_ = std::move(other.owner_);
    opened_ = std::exchange(other.opened_, false);
  }
  return *this;
}

ProbeSockets::Claim::~Claim() {
  if (owner_) owner_->release(opened_);
}

asio::awaitable<std::optional<ProbeSockets::Claim>> ProbeSockets::open(std::function<int()> attempt) {
  for (;;) {
    std::uint64_t closes_before = 0;
    {
      std::lock_guard lock(mutex_);
      closes_before = closes_;
      ++held_;
    }
    // Counted before the call, so that a socket just opened by another probe is never missed
    // by a probe that finds none left and asks whether the run holds any.
    Claim claim(shared_from_this(), false);
    const int error = attempt();
    if (error == 0) {
      claim.opened_ = true;
      co_return std::optional<Claim>(std::move(claim));
    }
    claim = Claim{};
    if (error != EMFILE && error != ENFILE) co_return std::nullopt;
    if (!co_await wait_for_close(closes_before)) co_return std::nullopt;
  }
}

std::uint64_t ProbeSockets::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void ProbeSockets::release(bool opened) {
  std::deque<std::shared_ptr<rt::ParkedWaiter>> woken;
  {
    std::lock_guard lock(mutex_);
    --held_;
    if (opened) ++closes_;
    if (held_ == 0) {
      // Nothing of the run is left to close: every waiter tries once more, then gives up.
      woken.swap(waiters_);
    } else if (opened) {
      // One descriptor freed: one waiter takes it (skipping any that were cancelled meanwhile).
      while (!waiters_.empty()) {
        std::shared_ptr<rt::ParkedWaiter> next = std::move(waiters_.front());
        waiters_.pop_front();
        if (next->complete()) break;
      }
    }
  }
  for (const auto& waiter : woken) waiter->complete();
}

asio::awaitable<bool> ProbeSockets::wait_for_close(std::uint64_t closes_before) {
  bool run_holds_none = false;
  // A named local: g++ 12 mishandles lambda temporaries inside co_await expressions.
  auto park = [this, closes_before, &run_holds_none](std::shared_ptr<rt::ParkedWaiter> waiter) {
    std::lock_guard lock(mutex_);
    if (closes_ != closes_before || held_ == 0) {
      run_holds_none = closes_ == closes_before;
      waiter->complete();
      return;
    }
    waiters_.push_back(waiter);
    waiter->on_cancel([this, weak = std::weak_ptr<rt::ParkedWaiter>(waiter)] {
      std::lock_guard lock(mutex_);
      auto parked = weak.lock();
      auto it = std::find(waiters_.begin(), waiters_.end(), parked);
      if (it == waiters_.end()) return;
      waiters_.erase(it);
      parked->complete(asio::error::operation_aborted);
    });
  };
  co_await rt::park_until_woken(std::move(park));
  co_return !run_holds_none;
}

}  // namespace zelkor::tcp
