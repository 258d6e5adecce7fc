#pragma once
// A private io_context run by a few threads for the length of a test.

#include <asio.hpp>

#include <thread>
#include <vector>

namespace zelkor::testing {

class IoThreads {
 public:
  explicit IoThreads(int count) : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;
  ~IoThreads() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace zelkor::testing
