#include "runtime/thread.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "error/panic.hpp"
#include "runtime/thread_name.hpp"

namespace zelkor::rt {

struct Thread::State {
  std::string name;
  std::move_only_function<void()> body;
  std::exception_ptr outcome;  // written by the thread before it ends, read after join
};

namespace {

class ThreadAttributes {
 public:
  ThreadAttributes() : error_(pthread_attr_init(&attr_)) {}
  ~ThreadAttributes() {
    if (error_ == 0) pthread_attr_destroy(&attr_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  int init_error() const { return error_; }
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_;
  int error_;
};

}  // namespace

void* Thread::entry(void* arg) {
  std::unique_ptr<std::shared_ptr<State>> owned(static_cast<std::shared_ptr<State>*>(arg));
  auto state = std::move(*owned);
  owned.reset();
  // Named here too, so that the body never runs under its creator's name.
  pthread_setname_np(pthread_self(), std::string(os_thread_name(state->name)).c_str());
  try {
    state->body();
  } catch (...) {
    if (forced_unwind_in_flight()) {
      state->outcome = std::make_exception_ptr(std::runtime_error("thread ended by a forced unwind"));
      throw;
    }
    state->outcome = std::current_exception();
  }
  state->body = nullptr;  // what the body holds goes now, not when the thread is joined
  return nullptr;
}

std::expected<Thread, std::error_code> Thread::start(std::string_view name, std::size_t stack_size,
                                                     std::move_only_function<void()> body) {
  ThreadAttributes attributes;
  if (int error = attributes.init_error()) return std::unexpected(std::error_code(error, std::system_category()));
  if (int error = pthread_attr_setstacksize(attributes.get(), stack_size)) {
    return std::unexpected(std::error_code(error, std::system_category()));
  }
  auto state = std::make_shared<State>(State{std::string(name), std::move(body), nullptr});
  auto arg = std::make_unique<std::shared_ptr<State>>(state);
  pthread_t handle;
  if (int error = pthread_create(&handle, attributes.get(), entry, arg.get())) {
    return std::unexpected(std::error_code(error, std::system_category()));
  }
  arg.release();  // the new thread owns it now
  // Named by its creator as well, so the name is in place when start() returns. Always set,
  // even to the empty name: a new thread would keep its creator's name otherwise.
  pthread_setname_np(handle, std::string(os_thread_name(state->name)).c_str());
  return Thread(handle, std::move(state));
}

Thread::Thread(Thread&& other) noexcept : handle_(other.handle_), state_(std::move(other.state_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable()) join();
    handle_ = other.handle_;
    state_ = std::move(other.state_);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable()) join();
}

std::exception_ptr Thread::join() {
  if (!joinable()) throw Panic("join of a thread that is not joinable");
  if (int error = pthread_join(handle_, nullptr)) {
    throw Panic("joining a thread failed: " + std::error_code(error, std::system_category()).message());
  }
  return std::exchange(state_, nullptr)->outcome;
}

void Thread::detach() {
  if (!joinable()) throw Panic("detach of a thread that is not joinable");
  pthread_detach(handle_);
  state_.reset();
}

}  // namespace zelkor::rt
