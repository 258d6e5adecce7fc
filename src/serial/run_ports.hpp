#pragma once
// The ports that the sweep probes of one run hold, so that a probe which finds the process
// (EMFILE) or the system (ENFILE) out of descriptors waits for one of them to close and tries
// again, instead of counting a present device as absent. The probes open on threads that may
// block, so the wait blocks too; tcp/probe_sockets keeps the same rules for the reactor.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace zelkor::serial {

class RunPorts : public std::enable_shared_from_this<RunPorts> {
 public:
  using Clock = std::chrono::steady_clock;

  // Counts one port of the run, from before its open until it is destroyed, which must come
  // after the port is closed.
  class Claim {
   public:
    Claim() noexcept = default;
    Claim(Claim&& other) noexcept : owner_(std::move(other.owner_)), opened_(std::exchange(other.opened_, false)) {}
    Claim& operator=(Claim&& other) noexcept;
    ~Claim();

   private:
    friend class RunPorts;
    explicit Claim(std::shared_ptr<RunPorts> owner) noexcept : owner_(std::move(owner)) {}
    std::shared_ptr<RunPorts> owner_;
    bool opened_ = false;
  };

  template <class Port>
  struct Opened {
    Claim claim;  // empty when the open failed
    Port port;
  };

  // Calls `open()` (a port of the run, or its error as a std::error_code) until it opens. Out
  // of descriptors the open is tried again each time another port of the run has closed; when
  // the run holds none, none will close, and the failure stands, as it does at `deadline`.
  // Any other failure stands at once.
  template <class Open>
  auto open(Open&& open, Clock::time_point deadline) -> Opened<decltype(open())>;

 private:
  // One attempt begins: counted before the open, so that a port just opened by another probe
  // is never missed by one that finds no descriptor and asks whether the run holds any.
  std::uint64_t begin_attempt();
  void release(bool opened);
  // After an attempt that found no descriptor: true to try again (a port of the run closed
  // since `closes_before`, at once or while waiting, or the run came to hold none while this
  // one waited), false when the run holds none or at the deadline.
  bool wait_for_close(std::uint64_t closes_before, Clock::time_point deadline);

  std::mutex mutex_;
  std::condition_variable closed_;
  std::uint64_t held_ = 0;
  std::uint64_t closes_ = 0;
  std::uint64_t waiting_ = 0;
  std::uint64_t tickets_ = 0;  // closes handed to waiters, one each; never more than are waiting
};

template <class Open>
auto RunPorts::open(Open&& open, Clock::time_point deadline) -> Opened<decltype(open())> {
  for (;;) {
    const std::uint64_t closes_before = begin_attempt();
    Claim claim(shared_from_this());
    auto port = open();
    if (port) {
      claim.opened_ = true;
      return {std::move(claim), std::move(port)};
    }
    const std::error_code error = port.error();
    claim = Claim{};
    if (error != std::errc::too_many_files_open && error != std::errc::too_many_files_open_in_system) {
      return {Claim{}, std::move(port)};
    }
    if (!wait_for_close(closes_before, deadline)) return {Claim{}, std::move(port)};
  }
}

}  // namespace zelkor::serial
