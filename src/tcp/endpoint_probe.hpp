#pragma once
// The probe of one socket address: connect under one deadline and, with a probe command,
// write it and read the reply to the end of the stream under a second one.

#include <asio.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "base/duration.hpp"
#include "net/sweep_target.hpp"
#include "platform/unique_fd.hpp"
#include "runtime/deadline_queue.hpp"
#include "runtime/handler_memory.hpp"
#include "tcp/probe_sockets.hpp"
#include "tcp/tcp_discovery.hpp"
#include "types/device_match.hpp"

namespace zelkor::rt {
class BlockingPool;
}

namespace zelkor::tcp {

// A reply stops growing here; reading then ends as at the end of the stream.
inline constexpr std::size_t kMaxResponseBytes = 1 << 20;

struct EndpointProbe {
  Duration connect_timeout;
  Duration io_timeout;
  std::optional<Duration> tcp_linger;
  std::optional<SharedBytes> probe_command;  // absent: a completed connection is a match
  std::optional<SharedBytes> response_filter;
  // Sockets with a non-zero linger are closed here: their close() blocks.
  rt::BlockingPool* blocking_pool = nullptr;
  // The run's sockets, shared by every copy of these settings: a probe that finds no
  // descriptor left waits for one of them to close.
  std::shared_ptr<ProbeSockets> sockets = std::make_shared<ProbeSockets>();
};

// The probe of every target of one run: its timeouts, linger and command, the response filter
// that all its probes share, the pool that closes its lingering sockets, and sockets of its own.
EndpointProbe make_endpoint_probe(const TcpScanOptions& options, std::optional<SharedBytes> response_filter,
                                  rt::BlockingPool* blocking_pool);

// One probe at a time, as an operation object: started, suspended on socket readiness, on its
// deadlines and on a descriptor of the run to close, ended once. It is reused probe after
// probe, so a sweep's probes allocate nothing but what a connected socket's exchange needs, and
// it registers its socket with the reactor and queues a deadline only for a step that has to
// wait. Its calls and handlers run on `Executor`; `handler_lock`, when given, is taken by each of
// its handlers (owners whose executor several threads run).
template <class Executor>
class EndpointProbeOp final : private rt::DeadlineQueue<Executor>::Entry {
 public:
  using Outcome = std::optional<DeviceMatch>;

  // Told the outcome of a probe that had to wait, from one of the probe's handlers.
  class Listener {
   public:
    virtual void probe_ended(EndpointProbeOp& op, Outcome outcome) = 0;

   protected:
    ~Listener() = default;
  };

  EndpointProbeOp(const Executor& executor, rt::DeadlineQueue<Executor>& deadlines, Listener& listener,
                  std::mutex* handler_lock);
  EndpointProbeOp(const EndpointProbeOp&) = delete;
  EndpointProbeOp& operator=(const EndpointProbeOp&) = delete;
  ~EndpointProbeOp();

  // Probes `target`; `settings` and `host_text` stay alive and unchanged until the probe ends.
  // Returns the outcome when the probe ended without waiting; otherwise it goes to the listener.
  std::optional<Outcome> start(const EndpointProbe& settings, const net::SweepTarget& target,
                               const std::optional<std::string>* host_text);
  // Stops a probe that waits: its socket is closed at once (or its wait for a descriptor ends)
  // and it ends without a match.
  void abort();
  bool busy() const noexcept { return phase_ != Phase::Idle; }

 private:
  enum class Phase {
    Idle,
    Opening,  // waiting for another socket of the run to close
    Connecting,
    Writing,
    Reading,
  };
  struct Exchange;
  struct DescriptorWait;
  // The one readiness wait in flight; its memory is the probe's own.
  struct WaitHandler {
    using allocator_type = rt::HandlerAllocator<WaitHandler>;
    allocator_type get_allocator() const noexcept { return allocator_type(op->memory_); }
    void operator()(std::error_code error) const { op->waited(error); }
    EndpointProbeOp* op;
  };

  int open_socket(platform::UniqueFd& socket) const;
  std::optional<Outcome> connect();
  void wait_for_descriptor();
  void descriptor_waited(std::optional<ProbeSockets::Claim> claim, platform::UniqueFd socket);
  void expired() override;
  void waited(std::error_code error);
  // Runs the probe from its current phase until it must wait (nullopt) or ends (the outcome).
  std::optional<Outcome> advance();
  std::optional<Outcome> connected();
  // nullopt: the wait is set; an outcome: the step ended the probe.
  std::optional<Outcome> wait_for(asio::posix::descriptor_base::wait_type type, Duration duration,
                                  std::chrono::steady_clock::time_point deadline);
  Outcome finish(Outcome outcome);
  void close_socket() noexcept;
  // The outcome of a probe that waited goes to the listener; the last step of a handler, since
  // the listener may start the next probe on this object.
  void report(std::optional<Outcome> outcome);

  Executor executor_;
  asio::posix::basic_stream_descriptor<Executor> descriptor_;
  rt::DeadlineQueue<Executor>& deadlines_;
  Listener& listener_;
  std::mutex* handler_lock_;
  rt::HandlerMemory memory_;
  const std::function<int()> open_attempt_;  // opens the socket into socket_ for ProbeSockets
  const EndpointProbe* settings_ = nullptr;
  const std::optional<std::string>* host_text_ = nullptr;
  std::optional<net::SweepTarget> target_;
  std::optional<ProbeSockets::Claim> claim_;
  platform::UniqueFd socket_;  // until the reactor holds it
  bool registered_ = false;
  bool waiting_ = false;
  bool aborted_ = false;
  Phase phase_ = Phase::Idle;
  std::chrono::steady_clock::time_point deadline_{};
  std::unique_ptr<Exchange> exchange_;
  std::shared_ptr<DescriptorWait> descriptor_wait_;
};

extern template class EndpointProbeOp<asio::io_context::executor_type>;
extern template class EndpointProbeOp<asio::any_io_executor>;

// Never fails: every failure is no match. Out of descriptors, it waits for another socket of
// the run to close and tries again; only when the run holds none is that no match. Runs on the
// calling coroutine's executor, which must have a reactor and timers and run one handler of the
// probe at a time (a strand, or a context run by one thread); cancelling the coroutine stops the
// probe and closes its socket at once (or ends its wait for a descriptor).
asio::awaitable<std::optional<DeviceMatch>> probe_tcp_endpoint(EndpointProbe probe, net::SweepTarget target,
                                                               std::optional<std::string> host_text);

// The one way TCP matches are made: an empty reply gives an absent response.
DeviceMatch make_tcp_match(const net::SweepTarget& target, std::span<const std::uint8_t> reply,
                           const std::optional<std::string>& host_text);

}  // namespace zelkor::tcp
