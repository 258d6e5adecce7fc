#include "support/serial_peer.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace zelkor::testing {

const char* device_name(Device device) {
  switch (device) {
    case Device::AnswersAtOnce: return "AnswersAtOnce";
    case Device::AnswersLate: return "AnswersLate";
    case Device::AnswersInChunks: return "AnswersInChunks";
    case Device::AnswersAtRate: return "AnswersAtRate";
    case Device::Silent: return "Silent";
    case Device::Floods: return "Floods";
    case Device::Trickles: return "Trickles";
    case Device::Talks: return "Talks";
    case Device::StopsOutput: return "StopsOutput";
    case Device::NeverReads: return "NeverReads";
    case Device::HangsUpPartWay: return "HangsUpPartWay";
  }
  return "?";
}

SerialPeer::SerialPeer(PtyDevice& pty, PeerScript script)
    : pty_(pty), script_(std::move(script)), stop_fd_(::eventfd(0, EFD_CLOEXEC)) {
  if (stop_fd_ < 0) throw std::system_error(errno, std::system_category(), "eventfd");
  thread_ = std::thread([this] { serve(); });
}

SerialPeer::~SerialPeer() {
  const std::uint64_t one = 1;
  (void)::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(stop_fd_);
}

std::size_t SerialPeer::commands() const {
  std::lock_guard lock(mutex_);
  return command_rates_.size();
}

std::vector<std::uint32_t> SerialPeer::command_rates() const {
  std::lock_guard lock(mutex_);
  return command_rates_;
}

bool SerialPeer::pause(std::chrono::milliseconds duration) {
  pollfd stop{stop_fd_, POLLIN, 0};
  return ::poll(&stop, 1, static_cast<int>(duration.count())) == 0;
}

void SerialPeer::write(std::string_view bytes) {
  if (pty_.master() >= 0) pty_.write_master(bytes);
}

void SerialPeer::serve() {
  if (script_.device == Device::NeverReads) {
    pause(std::chrono::hours(1));
    return;
  }
  char chunk[4096];
  for (;;) {
    if (streaming_ && script_.device == Device::Talks) {
      talk();
      return;
    }
    if (streaming_) {
      flood(script_.device == Device::Trickles);
      return;
    }
    pollfd ready[2] = {{pty_.master(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready[1].revents != 0) return;
    const ssize_t got = ::read(pty_.master(), chunk, sizeof chunk);
    if (got < 0 && errno == EAGAIN) continue;
    if (got <= 0) return;
    on_input(std::string_view(chunk, static_cast<std::size_t>(got)));
    if (pty_.master() < 0) return;  // hung up
  }
}

void SerialPeer::on_input(std::string_view received) {
  const std::uint32_t rate = pty_.line().output_rate;
  const auto lines = static_cast<std::size_t>(std::count(received.begin(), received.end(), '\n'));
  {
    std::lock_guard lock(mutex_);
    command_rates_.insert(command_rates_.end(), lines, rate);
    if (command_rates_.size() <= script_.ignored_commands) return;
  }
  switch (script_.device) {
    case Device::StopsOutput:
      write("\x13");
      return;
    case Device::Silent:
    case Device::NeverReads:
      return;
    default:
      break;
  }
  if (lines == 0) return;
  switch (script_.device) {
    case Device::AnswersAtOnce:
      write(script_.answer);
      break;
    case Device::AnswersLate:
      if (pause(script_.delay)) write(script_.answer);
      break;
    case Device::AnswersInChunks:
      write("O");
      if (!pause(std::chrono::milliseconds(20))) return;
      write("K\r");
      if (!pause(std::chrono::milliseconds(20))) return;
      write("\n");
      break;
    case Device::AnswersAtRate:
      if (rate == script_.rate) write(script_.answer);
      break;
    case Device::Floods:
    case Device::Trickles:
    case Device::Talks:
      streaming_ = true;
      break;
    case Device::HangsUpPartWay:
      write("PAR");
      if (pause(std::chrono::milliseconds(30))) pty_.hang_up();
      break;
    default:
      break;
  }
}

// Bytes until stopped: as fast as the slave takes them, draining what it writes meanwhile, or
// one every 10 ms.
void SerialPeer::flood(bool trickle) {
  if (trickle) {
    while (pause(std::chrono::milliseconds(10))) (void)::write(pty_.master(), "x", 1);
    return;
  }
  const std::string block(4096, 'x');
  char drained[4096];
  for (;;) {
    pollfd ready[2] = {{pty_.master(), static_cast<short>(POLLIN | POLLOUT), 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0 && errno != EINTR) return;
    if (ready[1].revents != 0) return;
    if (ready[0].revents & POLLIN) (void)::read(pty_.master(), drained, sizeof drained);
    if (ready[0].revents & POLLOUT) (void)::write(pty_.master(), block.data(), block.size());
  }
}

// One byte every `delay` until stopped, with the commands that keep coming counted meanwhile.
void SerialPeer::talk() {
  char chunk[4096];
  std::size_t next = 0;
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    due += script_.delay;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    pollfd ready[2] = {{pty_.master(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const int polled = ::poll(ready, 2, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (polled < 0 && errno != EINTR) return;
    if (ready[1].revents != 0) return;
    if (ready[0].revents & POLLIN) {
      const ssize_t got = ::read(pty_.master(), chunk, sizeof chunk);
      if (got > 0) on_input(std::string_view(chunk, static_cast<std::size_t>(got)));
      due -= script_.delay;  // the byte is still to come
      continue;
    }
    const bool at_rate = script_.rate == 0 || pty_.line().output_rate == script_.rate;
    write(std::string_view(at_rate ? &script_.answer[next] : "~", 1));
    next = (next + 1) % script_.answer.size();
  }
}

}  // namespace zelkor::testing
