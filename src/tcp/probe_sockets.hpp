#pragma once
// The sockets that the probes of one run hold, so that a probe which finds the process (EMFILE)
// or the system (ENFILE) out of descriptors can wait for one of them to close and try again,
// instead of counting a present device as absent.

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/parked_waiter.hpp"

namespace zelkor::tcp {

class ProbeSockets : public std::enable_shared_from_this<ProbeSockets> {
 public:
  // Counts one socket of the run, from before its socket() call until it is destroyed, which
  // must come after the descriptor is closed.
  class Claim {
   public:
    Claim() noexcept = default;
    Claim(Claim&& other) noexcept
        : owner_(std::move(other.owner_)), opened_(std::exchange(other.opened_, false)) {}
    Claim& operator=(Claim&& other) noexcept;
    ~Claim();

   private:
    friend class ProbeSockets;
    Claim(std::shared_ptr<ProbeSockets> owner, bool opened) noexcept : owner_(std::move(owner)), opened_(opened) {}
    std::shared_ptr<ProbeSockets> owner_;
    bool opened_ = false;
  };

  // One try of `attempt()`, which opens a socket of the run and returns 0, or the errno of its
  // failure. The claim counts the socket until it is destroyed; without one, `out_of_descriptors`
  // says whether the failure (EMFILE, ENFILE) is one that open() waits out.
  struct Tried {
    std::optional<Claim> claim;
    bool out_of_descriptors = false;
  };
  Tried try_open(const std::function<int()>& attempt);

  // Tries `attempt()` until it opens a socket of the run. Out of descriptors the attempt is
  // repeated each time another socket of the run has closed; when the run holds none, none will
  // close and the failure stands. Any other failure stands at once. The claim (absent on
  // failure) counts the socket until it is destroyed. Throws system_error(operation_aborted)
  // when cancelled while waiting.
  asio::awaitable<std::optional<Claim>> open(std::function<int()> attempt);

  // Sockets of the run counted now (attempts under way included).
  std::uint64_t held() const;

 private:
  void release(bool opened);
  // try_open, and the count of closes seen before its attempt.
  Tried try_open(const std::function<int()>& attempt, std::uint64_t& closes_before);
  // After an attempt that found no descriptor: true to try again (a socket of the run closed
  // since `closes_before`, at once or after waiting), false when the run holds none.
  asio::awaitable<bool> wait_for_close(std::uint64_t closes_before);

  mutable std::mutex mutex_;
  std::uint64_t held_ = 0;
  std::uint64_t closes_ = 0;
  rt::ParkedQueue waiters_;
};

}  // namespace zelkor::tcp
