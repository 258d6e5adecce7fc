/*
 * Runs a real TCP listener that treats its connections as the chosen Behaviour says. The
 * constructor binds and listens first, then starts an acceptor thread, which hands each accepted
 * connection to a thread of its own in `serve`. The stop eventfd is never read, so the single
 * write in the destructor keeps it readable and ends the polls of all these threads. The mutex
 * guards the recorded text and, while the acceptor runs, the list of threads.
 */
#include "support/loopback_peer.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace zelkor::testing {
namespace {

// Must follow the call directly, because errno is read here and another call in between could
// change it.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

// With port 0 the kernel picks a free port, which is read back after the bind.
LoopbackPeer::LoopbackPeer(Behaviour behaviour, std::string address, int hold_ms, std::uint16_t port)
    : behaviour_(behaviour), address_(std::move(address)), hold_ms_(hold_ms) {
  const bool v6 = address_.find(':') != std::string::npos;
  listen_fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(listen_fd_ >= 0, "socket");
  // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Large enough for either address family, and zeroed so that members not set below are 0.
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    check(::inet_pton(AF_INET6, address_.c_str(), &a->sin6_addr) == 1, "inet_pton");
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    check(::inet_pton(AF_INET, address_.c_str(), &a->sin_addr) == 1, "inet_pton");
    length = sizeof *a;
  }
  check(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0, "bind");
  check(::listen(listen_fd_, behaviour_ == Behaviour::NeverAccept ? 0 : 4096) == 0, "listen");
  // Overwrites the storage with the bound address, so the connect of the queue filler below also
  // gets the real port.
  check(::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&storage), &length) == 0, "getsockname");
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  check(stop_fd_ >= 0, "eventfd");
  if (behaviour_ == Behaviour::NeverAccept) {
    // One pending connection fills a queue of length 0; later SYNs are dropped.
    queue_filler_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Succeeds although nobody accepts, because the kernel completes the handshake for a listening
    // socket by itself.
    check(::connect(queue_filler_, reinterpret_cast<sockaddr*>(&storage), length) == 0, "connect");
    return;
  }
  // Started last, since the thread uses the listening socket and the stop eventfd at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. Once the acceptor is joined no thread can be added, so the list is walked
// without the mutex; holding it would block a `serve` thread that still has to record its text.
// The descriptors are closed only when no thread polls them.
LoopbackPeer::~LoopbackPeer() {
  const std::uint64_t one = 1;
  (void)::write(stop_fd_, &one, sizeof one);
  // With NeverAccept no acceptor was started.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& t : threads_) t.join();
  if (queue_filler_ >= 0) ::close(queue_filler_);
  ::close(listen_fd_);
  ::close(stop_fd_);
}

net::SweepTarget LoopbackPeer::target() const {
  if (address_.find(':') != std::string::npos) return {*net::parse_ipv6_address(address_), port_};
  return {*net::parse_ipv4_address(address_), port_};
}

std::string LoopbackPeer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// A timeout, a failed poll and a stop request all give false. Hangup and error count as readable,
// so that the following recv reports them.
bool LoopbackPeer::wait_readable(int fd, int timeout_ms) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  return ::poll(fds, 2, timeout_ms) > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
         fds[1].revents == 0;
}

void LoopbackPeer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    // After an interrupted poll the revents are still 0, so the loop simply polls again.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackPeer::serve(int fd) {
  const int now_open = ++open_;
  // Raises the peak without a lock. If this thread counts 3 and another has just stored 4, the
  // exchange fails, `seen` becomes 4 and the loop ends.
  for (int seen = peak_open_.load(); now_open > seen && !peak_open_.compare_exchange_weak(seen, now_open);) {
  }
  // Collects input until the time is up, the other side closes, an error occurs or the peer is
  // stopped. It does not return early just because data came.
  auto read_for = [&](int ms) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      // The cast rounds down, so 0.4 ms left would become a timeout of 0 and spin; the added 1
      // prevents that.
      if (!wait_readable(fd, static_cast<int>(left.count()) + 1)) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && errno == ECONNRESET) saw_reset_ = true;
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    if (!got.empty()) {
      std::lock_guard lock(mutex_);
      // Only the first non-empty input of the whole peer is kept, so later reads and other
      // connections do not replace it.
      if (received_.empty()) received_ = got;
    }
  };
  switch (behaviour_) {
    case Behaviour::AnswerAndClose:
      // Gives the other side 30 ms to send its probe, which is recorded before the answer goes
      // out.
      read_for(30);
      (void)::send(fd, "OK", 2, MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      read_for(200);  // drain, so the close does not reset the connection
      break;
    case Behaviour::AnswerAndStayOpen:
      (void)::send(fd, "OK", 2, MSG_NOSIGNAL);
      // In practice this lasts until the other side closes or the destructor signals the stop.
      read_for(60'000);
      break;
    case Behaviour::Silent:
      read_for(60'000);
      break;
    case Behaviour::CloseEmpty:
      break;
    case Behaviour::Reset: {
      // Lingering for zero seconds makes the close at the end send a reset instead of an orderly
      // end.
      const ::linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      break;
    }
    case Behaviour::StreamForever: {
      static const std::string block(65536, 'x');
      pollfd fds[2] = {{fd, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
      // Ends on a stop, or when the socket has not become writable for a second because the other
      // side no longer reads. A full buffer only gives EAGAIN and leads back to the poll.
      while (::poll(fds, 2, 1000) > 0 && fds[1].revents == 0 && (fds[0].revents & POLLOUT) != 0) {
        if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) break;
      }
      break;
    }
    case Behaviour::HoldThenClose:
      read_for(hold_ms_);
      --open_;  // the prober holds its connection at least until it reads this answer
      (void)::send(fd, "OK", 2, MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      read_for(200);
      break;
    case Behaviour::NeverAccept:
      break;
  }
  // HoldThenClose has already lowered the count before its answer; doing it again would make the
  // count too small.
  if (behaviour_ != Behaviour::HoldThenClose) --open_;
  ::close(fd);
}

}  // namespace zelkor::testing
