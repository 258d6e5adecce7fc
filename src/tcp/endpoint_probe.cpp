#include "tcp/endpoint_probe.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <utility>

#include "platform/unique_fd.hpp"
#include "runtime/blocking_pool.hpp"

namespace zelkor::tcp {
namespace {

using Clock = std::chrono::steady_clock;
using WaitType = asio::posix::descriptor_base::wait_type;

const std::optional<std::string> kNoHostText;

bool ready_now(int fd, short events) {
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, 0) > 0;
}

bool contains(std::span<const std::uint8_t> reply, const Bytes& filter) {
  if (filter.empty() || filter.size() > reply.size()) return false;
  return std::search(reply.begin(), reply.end(), filter.begin(), filter.end()) != reply.end();
}

// The close of a lingering socket on the pool; its claim goes only after the descriptor.
struct LingeringClose {
  std::optional<ProbeSockets::Claim> claim;
  platform::UniqueFd fd;
  void operator()() { fd.reset(); }
};

}  // namespace

template <class Executor>
struct EndpointProbeOp<Executor>::Exchange {
  std::size_t written = 0;
  Bytes reply;
  std::array<std::uint8_t, 4096> chunk{};
};

// A wait for another socket of the run to close: ProbeSockets::open on a strand of its own, so
// that the probe can cancel it from any of its handlers.
template <class Executor>
struct EndpointProbeOp<Executor>::DescriptorWait {
  explicit DescriptorWait(const Executor& executor) : strand(asio::make_strand(executor)) {}
  decltype(asio::make_strand(std::declval<const Executor&>())) strand;
  asio::cancellation_signal signal;
  platform::UniqueFd socket;  // what the attempt that succeeded opened
};

template <class Executor>
EndpointProbeOp<Executor>::EndpointProbeOp(const Executor& executor, rt::DeadlineQueue<Executor>& deadlines,
                                           Listener& listener, std::mutex* handler_lock)
    : executor_(executor),
      descriptor_(executor),
      deadlines_(deadlines),
      listener_(listener),
      handler_lock_(handler_lock),
      open_attempt_([this] { return open_socket(socket_); }) {}

template <class Executor>
EndpointProbeOp<Executor>::~EndpointProbeOp() {
  deadlines_.remove(*this);
  close_socket();
}

template <class Executor>
auto EndpointProbeOp<Executor>::start(const EndpointProbe& settings, const net::SweepTarget& target,
                                      const std::optional<std::string>* host_text) -> std::optional<Outcome> {
  settings_ = &settings;
  target_.emplace(target);
  host_text_ = host_text != nullptr ? host_text : &kNoHostText;
  aborted_ = false;
  ProbeSockets::Tried tried = settings.sockets->try_open(open_attempt_);
  if (tried.claim) {
    claim_ = std::move(tried.claim);
    return connect();
  }
  if (!tried.out_of_descriptors) return Outcome{};
  wait_for_descriptor();
  return std::nullopt;
}

template <class Executor>
void EndpointProbeOp<Executor>::abort() {
  if (!waiting_) return;
  aborted_ = true;
  if (phase_ == Phase::Opening) {
    // The wait may have found a descriptor already: then the probe ends once it is back.
    asio::dispatch(descriptor_wait_->strand,
                   [wait = descriptor_wait_] { wait->signal.emit(asio::cancellation_type::terminal); });
    return;
  }
  close_socket();  // the wait ends as cancelled and the probe with it
}

template <class Executor>
int EndpointProbeOp<Executor>::open_socket(platform::UniqueFd& socket) const {
  const int family = std::holds_alternative<net::Ipv4Address>(target_->address()) ? AF_INET : AF_INET6;
  platform::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd) return errno;
  if (const std::optional<Duration>& linger = settings_->tcp_linger) {
    // Set with the raw call: the kernel's field is a signed int, so larger times are clamped.
    const ::linger value{1, static_cast<int>(std::min<std::uint64_t>(linger->seconds, INT_MAX))};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) return errno;
  }
  socket = std::move(fd);
  return 0;
}

template <class Executor>
auto EndpointProbeOp<Executor>::connect() -> std::optional<Outcome> {
  phase_ = Phase::Connecting;
  deadline_ = deadline_after(Clock::now(), settings_->connect_timeout);
  const net::SocketAddress address = net::to_sockaddr(*target_);
  if (::connect(socket_.get(), address.get(), address.length) == 0) {
    if (std::optional<Outcome> ended = connected()) return ended;
  } else if (errno != EINPROGRESS) {
    return finish(std::nullopt);
  }
  return advance();
}

template <class Executor>
void EndpointProbeOp<Executor>::wait_for_descriptor() {
  phase_ = Phase::Opening;
  waiting_ = true;
  descriptor_wait_ = std::make_shared<DescriptorWait>(executor_);
  DescriptorWait& wait = *descriptor_wait_;
  // The attempts run on the wait's strand and open into the wait; the probe is left alone.
  std::function<int()> attempt = [this, into = &wait.socket] { return open_socket(*into); };
  asio::co_spawn(wait.strand, settings_->sockets->open(std::move(attempt)),
                 asio::bind_cancellation_slot(wait.signal.slot(), [this, keep = descriptor_wait_](
                                                                      std::exception_ptr cancelled,
                                                                      std::optional<ProbeSockets::Claim> claim) {
                   if (cancelled) claim.reset();
                   descriptor_waited(std::move(claim), std::move(keep->socket));
                 }));
}

template <class Executor>
void EndpointProbeOp<Executor>::descriptor_waited(std::optional<ProbeSockets::Claim> claim,
                                                  platform::UniqueFd socket) {
  std::unique_lock<std::mutex> lock;
  if (handler_lock_ != nullptr) lock = std::unique_lock(*handler_lock_);
  waiting_ = false;
  descriptor_wait_.reset();
  claim_ = std::move(claim);
  socket_ = std::move(socket);
  report(claim_ && !aborted_ ? connect() : std::optional<Outcome>(finish(std::nullopt)));
}

template <class Executor>
void EndpointProbeOp<Executor>::expired() {
  if (!waiting_) return;
  std::error_code ignored;
  descriptor_.cancel(ignored);
}

template <class Executor>
void EndpointProbeOp<Executor>::waited(std::error_code error) {
  std::unique_lock<std::mutex> lock;
  if (handler_lock_ != nullptr) lock = std::unique_lock(*handler_lock_);
  waiting_ = false;
  // A wait that had ended when the probe was stopped ends it all the same.
  report(error || aborted_ ? std::optional<Outcome>(finish(std::nullopt)) : advance());
}

template <class Executor>
void EndpointProbeOp<Executor>::report(std::optional<Outcome> outcome) {
  if (outcome) listener_.probe_ended(*this, std::move(*outcome));
}

template <class Executor>
auto EndpointProbeOp<Executor>::advance() -> std::optional<Outcome> {
  const int fd = socket_.get();
  for (;;) {
    switch (phase_) {
      case Phase::Connecting: {
        if (!ready_now(fd, POLLOUT)) return wait_for(WaitType::wait_write, settings_->connect_timeout, deadline_);
        int pending = 0;
        socklen_t length = sizeof pending;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0) {
          return finish(std::nullopt);
        }
        if (std::optional<Outcome> ended = connected()) return ended;
        break;
      }
      case Phase::Writing: {
        const Bytes& command = **settings_->probe_command;
        while (exchange_->written < command.size()) {
          const ssize_t n = ::send(fd, command.data() + exchange_->written, command.size() - exchange_->written,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n > 0) {
            exchange_->written += static_cast<std::size_t>(n);
          } else if (n < 0 && errno == EINTR) {
            continue;
          } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!ready_now(fd, POLLOUT)) return wait_for(WaitType::wait_write, settings_->io_timeout, deadline_);
          } else {
            return finish(std::nullopt);
          }
        }
        phase_ = Phase::Reading;
        break;
      }
      case Phase::Reading: {
        Bytes& reply = exchange_->reply;
        while (reply.size() < kMaxResponseBytes) {
          const std::size_t room = std::min(exchange_->chunk.size(), kMaxResponseBytes - reply.size());
          const ssize_t n = ::recv(fd, exchange_->chunk.data(), room, MSG_DONTWAIT);
          if (n > 0) {
            reply.insert(reply.end(), exchange_->chunk.begin(), exchange_->chunk.begin() + n);
          } else if (n == 0) {
            break;
          } else if (errno == EINTR) {
            continue;
          } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!ready_now(fd, POLLIN)) return wait_for(WaitType::wait_read, settings_->io_timeout, deadline_);
          } else {
            break;  // a read error ends reading; what arrived before it is the reply
          }
        }
        if (reply.empty()) return finish(std::nullopt);
        if (settings_->response_filter && !contains(reply, **settings_->response_filter)) return finish(std::nullopt);
        return finish(make_tcp_match(*target_, reply, *host_text_));
      }
      case Phase::Idle:
      case Phase::Opening:
        std::unreachable();  // only a probe with a socket advances
    }
  }
}

template <class Executor>
auto EndpointProbeOp<Executor>::connected() -> std::optional<Outcome> {
  deadlines_.remove(*this);
  const int one = 1;
  (void)::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!settings_->probe_command) return finish(make_tcp_match(*target_, {}, *host_text_));
  deadline_ = deadline_after(Clock::now(), settings_->io_timeout);
  exchange_ = std::make_unique<Exchange>();
  exchange_->reply.reserve(4096);
  phase_ = Phase::Writing;
  return std::nullopt;
}

template <class Executor>
auto EndpointProbeOp<Executor>::wait_for(WaitType type, Duration duration, Clock::time_point deadline)
    -> std::optional<Outcome> {
  // A step that can complete has done so by now; the deadline ends only one that must wait.
  if (Clock::now() >= deadline) return finish(std::nullopt);
  if (!registered_) {
    std::error_code refused;
    descriptor_.assign(socket_.get(), refused);
    if (refused) return finish(std::nullopt);
    registered_ = true;
  }
  if (!this->queued()) deadlines_.add(*this, duration, deadline);
  waiting_ = true;
  descriptor_.async_wait(type, WaitHandler{this});
  return std::nullopt;
}

template <class Executor>
auto EndpointProbeOp<Executor>::finish(Outcome outcome) -> Outcome {
  deadlines_.remove(*this);
  close_socket();
  claim_.reset();
  exchange_.reset();
  phase_ = Phase::Idle;
  return outcome;
}

template <class Executor>
void EndpointProbeOp<Executor>::close_socket() noexcept {
  if (!socket_) return;
  if (registered_) {
    registered_ = false;
    (void)descriptor_.release();  // out of the reactor; a pending wait ends as cancelled
  }
  // With a linger time close() blocks until the peer acknowledges or the time runs out. A job
  // that cannot be queued or started is dropped, which closes the descriptor here.
  if (settings_->tcp_linger && settings_->tcp_linger->seconds > 0 && settings_->blocking_pool != nullptr) {
    try {
      (void)settings_->blocking_pool->submit(LingeringClose{std::move(claim_), std::move(socket_)});
    } catch (...) {
    }
    return;
  }
  socket_.reset();
  claim_.reset();
}

template class EndpointProbeOp<asio::io_context::executor_type>;
template class EndpointProbeOp<asio::any_io_executor>;

namespace {

// One probe for a coroutine: the operation with a deadline queue of its own and the settings it
// reads, alive until its outcome is delivered.
class SingleProbe final : public EndpointProbeOp<asio::any_io_executor>::Listener,
                          public std::enable_shared_from_this<SingleProbe> {
 public:
  using Op = EndpointProbeOp<asio::any_io_executor>;
  using Outcome = Op::Outcome;

  SingleProbe(const asio::any_io_executor& executor, EndpointProbe settings, std::optional<std::string> host_text)
      : executor_(executor),
        settings_(std::move(settings)),
        host_text_(std::move(host_text)),
        deadlines_(rt::DeadlineQueue<asio::any_io_executor>::make(executor, nullptr)),
        op_(executor, *deadlines_, *this, nullptr) {}

  template <class Handler>
  void start(Handler handler, const net::SweepTarget& target) {
    asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
    complete_ = std::move(handler);
    if (std::optional<Outcome> outcome = op_.start(settings_, target, &host_text_)) {
      deliver(std::move(*outcome));
      return;
    }
    slot_ = slot;
    if (slot_.is_connected()) {
      slot_.assign([this](asio::cancellation_type type) {
        if ((type & asio::cancellation_type::all) != asio::cancellation_type::none) op_.abort();
      });
    }
    self_ = shared_from_this();
  }

 private:
  void probe_ended(Op&, Outcome outcome) override { deliver(std::move(outcome)); }

  // Resumes the coroutine from a handler of its own, after which this object may go.
  void deliver(Outcome outcome) {
    if (slot_.is_connected()) slot_.clear();
    asio::post(executor_, [complete = std::move(complete_), outcome = std::move(outcome),
                           self = std::move(self_)]() mutable { complete(std::move(outcome)); });
  }

  asio::any_io_executor executor_;
  EndpointProbe settings_;
  std::optional<std::string> host_text_;
  std::shared_ptr<rt::DeadlineQueue<asio::any_io_executor>> deadlines_;
  Op op_;
  std::move_only_function<void(Outcome)> complete_;
  asio::cancellation_slot slot_;
  std::shared_ptr<SingleProbe> self_;
};

}  // namespace

EndpointProbe make_endpoint_probe(const TcpScanOptions& options, std::optional<SharedBytes> response_filter,
                                  rt::BlockingPool* blocking_pool) {
  EndpointProbe probe;
  probe.connect_timeout = options.connect_timeout;
  probe.io_timeout = options.io_timeout;
  probe.tcp_linger = options.tcp_linger;
  probe.probe_command = options.probe_command;
  probe.response_filter = std::move(response_filter);
  probe.blocking_pool = blocking_pool;
  return probe;
}

DeviceMatch make_tcp_match(const net::SweepTarget& target, std::span<const std::uint8_t> reply,
                           const std::optional<std::string>& host_text) {
  DeviceMatch match;
  match.transport = Transport::Tcp;
  match.address = net::to_string(target);
  if (!reply.empty()) match.response.emplace(reply.begin(), reply.end());
  if (host_text) match.info.emplace("hostname", *host_text);
  return match;
}

asio::awaitable<std::optional<DeviceMatch>> probe_tcp_endpoint(EndpointProbe probe, net::SweepTarget target,
                                                               std::optional<std::string> host_text) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto single = std::make_shared<SingleProbe>(executor, std::move(probe), std::move(host_text));
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<DeviceMatch>)>(
      [](auto handler, std::shared_ptr<SingleProbe> single, net::SweepTarget target) {
        single->start(std::move(handler), target);
      },
      asio::use_awaitable, std::move(single), target);
}

}  // namespace zelkor::tcp
