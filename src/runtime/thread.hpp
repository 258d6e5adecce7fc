#pragma once
// An owned native thread with a chosen stack size and OS name (std::thread can set neither).

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>

namespace zelkor::rt {

// Inside a catch (...): true when what unwinds is no C++ exception but a forced unwind
// (pthread_exit, which a finalising Python interpreter uses to end foreign threads). It must
// be rethrown: swallowing it aborts the process. (A `catch (abi::__forced_unwind&)` binds a
// reference to nothing, which the undefined-behaviour sanitizer reports.)
inline bool forced_unwind_in_flight() noexcept { return std::current_exception() == nullptr; }

// Stack size of every thread a runtime starts.
inline constexpr std::size_t kRuntimeStackSize = 2 * 1024 * 1024;

class Thread {
 public:
  // Starts `body` on a new thread named `name` (cut to what the kernel keeps, see
  // os_thread_name). The error is the errno of the failed thread creation.
  static std::expected<Thread, std::error_code> start(std::string_view name, std::size_t stack_size,
                                                      std::move_only_function<void()> body);

  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();  // joins unless detached

  bool joinable() const noexcept { return state_ != nullptr; }

  // Waits for the thread to end; Panic when it is not joinable or is the calling thread.
  // Returns the exception the body ended with, or null when it returned; a thread ended by a
  // forced unwind (pthread_exit) reports that as an exception too.
  std::exception_ptr join();

  // Lets the thread run on by itself; what it ends with is dropped.
  void detach();

 private:
  struct State;
  static void* entry(void* arg);  // not noexcept: a forced unwind must be able to leave through it
  Thread(pthread_t handle, std::shared_ptr<State> state) noexcept : handle_(handle), state_(std::move(state)) {}

  pthread_t handle_{};
  std::shared_ptr<State> state_;
};

}  // namespace zelkor::rt
