#include "tcp/probe_sockets.hpp"

#include <cerrno>
#include <iterator>
#include <utility>
#include <vector>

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

ProbeSockets::Tried ProbeSockets::try_open(const std::function<int()>& attempt) {
  std::uint64_t closes_before = 0;
  return try_open(attempt, closes_before);
}

ProbeSockets::Tried ProbeSockets::try_open(const std::function<int()>& attempt, std::uint64_t& closes_before) {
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
    return {std::move(claim), false};
  }
  return {std::nullopt, error == EMFILE || error == ENFILE};
}

asio::awaitable<std::optional<ProbeSockets::Claim>> ProbeSockets::open(std::function<int()> attempt) {
  for (;;) {
    std::uint64_t closes_before = 0;
    Tried tried = try_open(attempt, closes_before);
    if (tried.claim) co_return std::move(tried.claim);
    if (!tried.out_of_descriptors) co_return std::nullopt;
    if (!co_await wait_for_close(closes_before)) co_return std::nullopt;
  }
}

std::uint64_t ProbeSockets::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void ProbeSockets::release(bool opened) {
  // Not a deque, which allocates as it is made: every probe's socket comes by here.
  std::vector<std::shared_ptr<rt::ParkedWaiter>> woken;
  {
    std::lock_guard lock(mutex_);
    --held_;
    if (opened) ++closes_;
    if (held_ == 0) {
      // Nothing of the run is left to close: every waiter tries once more, then gives up.
      woken.assign(std::make_move_iterator(waiters_.begin()), std::make_move_iterator(waiters_.end()));
      waiters_.clear();
    } else if (opened) {
      // One descriptor freed: one waiter takes it.
      rt::wake_longest(waiters_);
    }
  }
  for (const auto& waiter : woken) waiter->complete();
}

asio::awaitable<bool> ProbeSockets::wait_for_close(std::uint64_t closes_before) {
  bool run_holds_none = false;
  auto closed = [this, closes_before, &run_holds_none] {
    if (closes_ == closes_before && held_ != 0) return false;
    run_holds_none = closes_ == closes_before;
    return true;
  };
  co_await rt::park_in_queue(shared_from_this(), mutex_, waiters_, std::move(closed));
  co_return !run_holds_none;
}

}  // namespace zelkor::tcp
