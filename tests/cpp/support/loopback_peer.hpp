#pragma once
// A TCP peer on a loopback address that behaves in one fixed way towards every connection,
// counting what it sees. Only loopback: tests never reach beyond this machine.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/sweep_target.hpp"

namespace zelkor::testing {

class LoopbackPeer {
 public:
  enum class Behaviour {
    AnswerAndClose,     // reads what comes for a moment, answers "OK" and closes
    AnswerAndStayOpen,  // answers "OK" and keeps the connection open
    Silent,             // accepts and never writes
    CloseEmpty,         // accepts and closes at once
    Reset,              // accepts and resets the connection
    StreamForever,      // writes without end
    NeverAccept,        // its accept queue is full: new connections are never completed
    HoldThenClose,      // answers "OK" and closes `hold_ms` after accepting
  };

  // `address` is an IPv4 or IPv6 loopback literal; port 0 picks a free port.
  explicit LoopbackPeer(Behaviour behaviour, std::string address = "127.0.0.1", int hold_ms = 0,
                        std::uint16_t port = 0);
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;
  ~LoopbackPeer();

  std::uint16_t port() const { return port_; }
  net::SweepTarget target() const;

  int accepted() const { return accepted_.load(); }
  int peak_open() const { return peak_open_.load(); }
  // The bytes received on the first connection that sent any.
  std::string received() const;
  // True once a connection ended with a reset from the other side.
  bool saw_reset() const { return saw_reset_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  bool wait_readable(int fd, int timeout_ms) const;

  Behaviour behaviour_;
  std::string address_;
  int hold_ms_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // eventfd: wakes every waiting thread at teardown
  int queue_filler_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0}, open_{0}, peak_open_{0};
  std::atomic<bool> saw_reset_{false};
  mutable std::mutex mutex_;
  std::string received_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace zelkor::testing
