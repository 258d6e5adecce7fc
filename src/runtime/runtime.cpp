#include "runtime/runtime.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "base/os_error_text.hpp"
#include "base/unsigned_number.hpp"

namespace zelkor::rt {
namespace {

thread_local const Runtime* current_runtime = nullptr;

std::optional<std::uint64_t> kernel_threads_max() {
  std::ifstream file("/proc/sys/kernel/threads-max");
  std::string text(std::istreambuf_iterator<char>(file), {});
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return parse_unsigned(text, 64, 10);
}

// False when `count` threads can never be started: above the kernel's thread limit or the
// process limit. Starting them one by one would take long before the refusal comes.
bool thread_count_may_fit(std::uint64_t count) {
  if (auto threads_max = kernel_threads_max(); threads_max && count > *threads_max) return false;
  rlimit limit{};
  if (getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && count > limit.rlim_cur) return false;
  return true;
}

}  // namespace

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::build(RuntimeConfig config) {
  if (config.worker_threads == 0) {
    throw Panic("the runtime builder refuses a worker count of 0: a runtime needs at least one worker thread");
  }
  if (!thread_count_may_fit(config.worker_threads)) return std::unexpected(os_error_text(EAGAIN));
  std::unique_ptr<Runtime> runtime;
  try {
    runtime.reset(new Runtime(config));
  } catch (const std::system_error& error) {
    return std::unexpected(os_error_text(error.code().value()));
  }
  for (std::uint64_t i = 0; i < config.worker_threads; ++i) {
    asio::io_context& context = *runtime->contexts_[i % runtime->contexts_.size()];
    auto worker = Thread::start(config.thread_name, config.stack_size,
                                [raw = runtime.get(), &context] { raw->run_worker(context); });
    // Dropping the runtime stops and joins the workers started so far.
    if (!worker) return std::unexpected(os_error_text(worker.error().value()));
    runtime->workers_.push_back(std::move(*worker));
  }
  return runtime;
}

Runtime::Runtime(const RuntimeConfig& config) : pool_(config.thread_name, config.stack_size) {
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(config.worker_threads, kMaxContexts));
  std::vector<asio::any_io_executor> executors;
  for (std::size_t i = 0; i < count; ++i) {
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    // The first timer of a context makes its reactor, which holds descriptors of its own: made
    // now, it cannot be missing later when a run finds the process out of descriptors.
    asio::steady_timer reactor_made(*contexts_.back());
    work_.push_back(asio::make_work_guard(*contexts_.back()));
    executors.push_back(contexts_.back()->get_executor());
  }
  ring_ = std::make_shared<ExecutorRing>(std::move(executors));
}

Runtime::~Runtime() {
  work_.clear();
  for (auto& context : contexts_) context->stop();
  workers_.clear();
}

Runtime::DrivingThread::DrivingThread(const Runtime* runtime) noexcept : previous_(current_runtime) {
  current_runtime = runtime;
}

Runtime::DrivingThread::~DrivingThread() { current_runtime = previous_; }

bool Runtime::on_runtime_thread() const noexcept { return current_runtime == this || pool_.on_pool_thread(); }

void Runtime::run_worker(asio::io_context& context) {
  current_runtime = this;
  for (;;) {
    try {
      context.run();  // returns only once the context is stopped
      return;
    } catch (...) {
      if (forced_unwind_in_flight()) throw;
      // A handler's exception ends that handler only; this worker goes back to running others.
    }
  }
}

}  // namespace zelkor::rt
