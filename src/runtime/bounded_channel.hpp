#pragma once
// A blocking channel of bounded capacity between threads, one sending end and one receiving
// end. A full channel holds the sender up; dropping the sender closes the channel (what is in
// it is still received); dropping the receiver makes every later send fail.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "error/panic.hpp"

namespace zelkor::rt {

// Why a receive with a deadline came back without a value.
enum class ChannelEmpty : std::uint8_t {
  TimedOut,
  Closed,
};

template <class T>
class BoundedChannel {
  struct State {
    explicit State(std::size_t c) : capacity(c) {}
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> values;
    bool sender_gone = false;
    bool receiver_gone = false;
  };

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      close();
      state_ = std::move(other.state_);
      return *this;
    }
    ~Sender() { close(); }

    // Waits for room; false (the value dropped) once the receiver is gone.
    bool send(T value) {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(lock, [&] { return state_->receiver_gone || state_->values.size() < state_->capacity; });
      if (state_->receiver_gone) return false;
      state_->values.push_back(std::move(value));
      state_->changed.notify_all();
      return true;
    }

    void close() noexcept {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->sender_gone = true;
      }
      state_->changed.notify_all();
      state_.reset();
    }

   private:
    friend class BoundedChannel;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        state_->values.clear();
      }
      state_->changed.notify_all();
    }

    // The next value, waiting as long as needed; nullopt once the channel is closed and empty.
    std::optional<T> receive() {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(lock, [&] { return state_->sender_gone || !state_->values.empty(); });
      if (state_->values.empty()) return std::nullopt;
      std::optional<T> value(std::move(state_->values.front()));
      state_->values.pop_front();
      state_->changed.notify_all();
      return value;
    }

    // The next value if one is queued or comes before `deadline`; `Closed` once the channel is
    // closed and empty, `TimedOut` when the deadline passes first.
    std::expected<T, ChannelEmpty> receive_until(std::chrono::steady_clock::time_point deadline) {
      std::unique_lock lock(state_->mutex);
      if (!state_->changed.wait_until(lock, deadline, [&] { return state_->sender_gone || !state_->values.empty(); })) {
        return std::unexpected(ChannelEmpty::TimedOut);
      }
      if (state_->values.empty()) return std::unexpected(ChannelEmpty::Closed);
      T value(std::move(state_->values.front()));
      state_->values.pop_front();
      state_->changed.notify_all();
      return value;
    }

   private:
    friend class BoundedChannel;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // A capacity of 0 would never let a value through.
  static std::pair<Sender, Receiver> open(std::size_t capacity) {
    if (capacity == 0) throw Panic("a bounded channel needs a capacity of at least 1");
    auto state = std::make_shared<State>(capacity);
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace zelkor::rt
