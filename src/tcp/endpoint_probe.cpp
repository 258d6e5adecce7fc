#include "tcp/endpoint_probe.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <asio/experimental/as_tuple.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>

#include "platform/system_result.hpp"
#include "platform/unique_fd.hpp"
#include "runtime/blocking_pool.hpp"

namespace zelkor::tcp {
namespace {

using Clock = std::chrono::steady_clock;
using WaitType = asio::posix::descriptor_base::wait_type;

// The probe's socket and its deadline timer. The timer's handler holds only a weak reference,
// so a probe that ends (or is dropped) is never touched by a late timer.
struct ProbeSocket {
  // Throws system_error when the reactor refuses the descriptor, which is closed then.
  ProbeSocket(const asio::any_io_executor& executor, platform::UniqueFd fd, bool lingers, rt::BlockingPool* pool)
      : timer(executor), descriptor(adopt(executor, fd)), lingers(lingers), pool(pool) {}
  ProbeSocket(const ProbeSocket&) = delete;
  ProbeSocket& operator=(const ProbeSocket&) = delete;
  ~ProbeSocket() {
    if (!lingers || pool == nullptr || !descriptor.is_open()) return;
    // With a linger time close() blocks until the peer acknowledges or the time runs out. A
    // job that cannot be queued or started is dropped, which closes the descriptor here.
    try {
      (void)pool->submit(LingeringClose{std::move(claim), platform::UniqueFd(descriptor.release())});
    } catch (...) {
    }
  }

  // The close of a lingering socket on the pool; its claim goes only after the descriptor.
  struct LingeringClose {
    ProbeSockets::Claim claim;
    platform::UniqueFd fd;
    void operator()() { fd.reset(); }
  };

  static asio::posix::stream_descriptor adopt(const asio::any_io_executor& executor, platform::UniqueFd& fd) {
    asio::posix::stream_descriptor adopted(executor, fd.get());
    (void)fd.release();
    return adopted;
  }

  // Declared first, so that it goes after the descriptor is closed.
  ProbeSockets::Claim claim;
  asio::steady_timer timer;
  asio::posix::stream_descriptor descriptor;
  bool lingers;
  rt::BlockingPool* pool;
};

// Cancels the socket's pending wait when `deadline` passes.
void arm_deadline(const std::shared_ptr<ProbeSocket>& socket, Clock::time_point deadline,
                  const asio::any_io_executor& executor) {
  socket->timer.expires_at(deadline);
  socket->timer.async_wait(asio::bind_executor(executor, [weak = std::weak_ptr<ProbeSocket>(socket)](
                                                             std::error_code error) {
    if (error) return;
    if (auto alive = weak.lock()) alive->descriptor.cancel();
  }));
}

bool ready_now(int fd, short events) {
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, 0) > 0;
}

// A step that can complete does so before its deadline is looked at; the deadline ends only a
// step that would have to wait.
asio::awaitable<bool> wait_ready(ProbeSocket& socket, WaitType type, Clock::time_point deadline) {
  if (ready_now(socket.descriptor.native_handle(), type == WaitType::wait_read ? POLLIN : POLLOUT)) co_return true;
  if (Clock::now() >= deadline) co_return false;
  auto [error] = co_await socket.descriptor.async_wait(type, asio::experimental::as_tuple(asio::use_awaitable));
  co_return !error;
}

bool contains(std::span<const std::uint8_t> reply, const Bytes& filter) {
  if (filter.empty() || filter.size() > reply.size()) return false;
  return std::search(reply.begin(), reply.end(), filter.begin(), filter.end()) != reply.end();
}

platform::SystemResult<platform::UniqueFd> open_socket(const net::SweepTarget& target,
                                                      const std::optional<Duration>& linger) {
  const int family = std::holds_alternative<net::Ipv4Address>(target.address()) ? AF_INET : AF_INET6;
  platform::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd) return platform::fail_last();
  if (!linger) return fd;
  // Set with the raw call: the kernel's field is a signed int, so larger times are clamped.
  const ::linger value{1, static_cast<int>(std::min<std::uint64_t>(linger->seconds, INT_MAX))};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) return platform::fail_last();
  return fd;
}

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
  std::shared_ptr<ProbeSocket> socket;
  // The socket and its registration with the reactor: either can find the process out of
  // descriptors (a context's first registration opens the reactor's own).
  auto attempt = [&]() -> int {
    auto opened = open_socket(target, probe.tcp_linger);
    if (!opened) return opened.error().value();
    try {
      socket = std::make_shared<ProbeSocket>(executor, std::move(*opened),
                                             probe.tcp_linger && probe.tcp_linger->seconds > 0, probe.blocking_pool);
    } catch (const std::system_error& refused) {
      return refused.code().category() == asio::system_category() ? refused.code().value() : EIO;
    }
    return 0;
  };
  std::optional<ProbeSockets::Claim> claim = co_await probe.sockets->open(attempt);
  if (!claim) co_return std::nullopt;
  socket->claim = std::move(*claim);
  const int fd = socket->descriptor.native_handle();

  const Clock::time_point connect_deadline = deadline_after(Clock::now(), probe.connect_timeout);
  const net::SocketAddress address = net::to_sockaddr(target);
  if (::connect(fd, address.get(), address.length) != 0) {
    if (errno != EINPROGRESS) co_return std::nullopt;
    arm_deadline(socket, connect_deadline, executor);
    if (!co_await wait_ready(*socket, WaitType::wait_write, connect_deadline)) co_return std::nullopt;
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0) co_return std::nullopt;
  }
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  if (!probe.probe_command) co_return make_tcp_match(target, {}, host_text);

  const Clock::time_point exchange_deadline = deadline_after(Clock::now(), probe.io_timeout);
  arm_deadline(socket, exchange_deadline, executor);
  const Bytes& command = **probe.probe_command;
  for (std::size_t written = 0; written < command.size();) {
    const ssize_t n = ::send(fd, command.data() + written, command.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!co_await wait_ready(*socket, WaitType::wait_write, exchange_deadline)) co_return std::nullopt;
    } else {
      co_return std::nullopt;
    }
  }

  Bytes reply;
  reply.reserve(4096);
  std::array<std::uint8_t, 4096> chunk{};
  while (reply.size() < kMaxResponseBytes) {
    const std::size_t room = std::min(chunk.size(), kMaxResponseBytes - reply.size());
    const ssize_t n = ::recv(fd, chunk.data(), room, MSG_DONTWAIT);
    if (n > 0) {
      reply.insert(reply.end(), chunk.begin(), chunk.begin() + n);
    } else if (n == 0) {
      break;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!co_await wait_ready(*socket, WaitType::wait_read, exchange_deadline)) co_return std::nullopt;
    } else {
      break;  // a read error ends reading; what arrived before it is the reply
    }
  }
  if (reply.empty()) co_return std::nullopt;
  if (probe.response_filter && !contains(reply, **probe.response_filter)) co_return std::nullopt;
  co_return make_tcp_match(target, reply, host_text);
}

}  // namespace zelkor::tcp
