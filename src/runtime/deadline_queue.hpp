#pragma once
// The deadlines of many operations on one executor behind a single timer. Deadlines of the same
// duration arrive nearly in the order they end, so each duration keeps a list sorted from its
// tail (one comparison when they do) and the timer waits only for the earliest head: adding or
// removing a deadline makes no timer call, and the timer is set again only when it fires or when
// an earlier deadline comes in.

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "base/duration.hpp"

namespace zelkor::rt {

template <class Executor>
class DeadlineQueue : public std::enable_shared_from_this<DeadlineQueue<Executor>> {
  struct List;

 public:
  using Clock = std::chrono::steady_clock;

  // One operation's deadline; the operation derives from it.
  class Entry {
   public:
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    bool queued() const noexcept { return list_ != nullptr; }

    // The deadline passed while the entry was queued; it is out of the queue by now.
    virtual void expired() = 0;

   protected:
    ~Entry() = default;

   private:
    friend class DeadlineQueue;
    Clock::time_point deadline_{};
    Entry* previous_ = nullptr;
    Entry* next_ = nullptr;
    List* list_ = nullptr;
  };

  // `handler_lock`, when given, is taken around every call into an entry: the lock of owners
  // whose executor several threads run.
  static std::shared_ptr<DeadlineQueue> make(const Executor& executor, std::mutex* handler_lock) {
    return std::shared_ptr<DeadlineQueue>(new DeadlineQueue(executor, handler_lock));
  }

  // Queues `entry` until `deadline`, a time some moments before now plus `duration`. Called
  // from within the owner's handlers (under `handler_lock` where there is one); `expired()` must
  // not add entries.
  void add(Entry& entry, Duration duration, Clock::time_point deadline) {
    List& list = list_for(duration);
    entry.deadline_ = deadline;
    entry.list_ = &list;
    Entry* before = list.tail;
    while (before != nullptr && before->deadline_ > deadline) before = before->previous_;
    entry.previous_ = before;
    entry.next_ = before != nullptr ? before->next_ : list.head;
    (before != nullptr ? before->next_ : list.head) = &entry;
    (entry.next_ != nullptr ? entry.next_->previous_ : list.tail) = &entry;
    if (deadline < armed_until_) arm(deadline);
  }

  // Takes `entry` out of the queue; nothing when it is not queued.
  void remove(Entry& entry) noexcept {
    List* list = entry.list_;
    if (list == nullptr) return;
    (entry.previous_ != nullptr ? entry.previous_->next_ : list->head) = entry.next_;
    (entry.next_ != nullptr ? entry.next_->previous_ : list->tail) = entry.previous_;
    entry.list_ = nullptr;
    entry.previous_ = entry.next_ = nullptr;
  }

 private:
  struct List {
    Duration duration;
    Entry* head = nullptr;
    Entry* tail = nullptr;
  };

  DeadlineQueue(const Executor& executor, std::mutex* handler_lock) : timer_(executor), handler_lock_(handler_lock) {}

  List& list_for(Duration duration) {
    for (const auto& list : lists_) {
      if (list->duration == duration) return *list;
    }
    return *lists_.emplace_back(std::make_unique<List>(List{duration}));
  }

  void arm(Clock::time_point deadline) {
    armed_until_ = deadline;
    timer_.expires_at(deadline);  // a wait set for a later time ends as cancelled
    timer_.async_wait([self = this->shared_from_this()](std::error_code error) {
      if (error == asio::error::operation_aborted) return;
      std::unique_lock<std::mutex> lock;
      if (self->handler_lock_ != nullptr) lock = std::unique_lock(*self->handler_lock_);
      self->fire();
    });
  }

  void fire() {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (const auto& list : lists_) {
      while (list->head != nullptr && list->head->deadline_ <= now) {
        Entry& due = *list->head;
        remove(due);
        due.expired();
      }
      if (list->head != nullptr && list->head->deadline_ < next) next = list->head->deadline_;
    }
    armed_until_ = Clock::time_point::max();
    if (next != Clock::time_point::max()) arm(next);
  }

  asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor> timer_;
  std::mutex* handler_lock_;
  std::vector<std::unique_ptr<List>> lists_;
  // The time the timer waits for; max() when it waits for nothing.
  Clock::time_point armed_until_ = Clock::time_point::max();
};

}  // namespace zelkor::rt
