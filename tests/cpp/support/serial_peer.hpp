#pragma once
// A scripted serial device on the master of a pty: the other end of the probe tests. Its
// behaviour is one of a table of devices; it counts the command lines it receives and the rate
// the line ran at for each.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_device.hpp"

namespace zelkor::testing {

enum class Device {
  AnswersAtOnce,    // the answer to every command line
  AnswersLate,      // the answer `delay` after each command line
  AnswersInChunks,  // "O", "K\r", "\n", 20 ms apart: the terminator split over two reads
  AnswersAtRate,    // the answer only while the line runs at `rate`
  Silent,           // reads everything, answers nothing
  Floods,           // after the first command, bytes as fast as the slave takes them
  Trickles,         // after the first command, one byte every 10 ms: never a 50 ms pause
  Talks,            // after the first command, its answer over and over, one byte every `delay`
                    // (at a `rate` other than the line's, "~" instead), still reading commands
  StopsOutput,      // XOFF as soon as input arrives (the slave must have IXON), then reads on
  NeverReads,       // takes nothing: the slave's output buffer fills
  HangsUpPartWay,   // "PAR" to the first command, then the master is closed
};

const char* device_name(Device device);

struct PeerScript {
  Device device = Device::AnswersAtOnce;
  std::string answer = "OK\r\n";
  std::chrono::milliseconds delay{0};
  std::uint32_t rate = 0;
  std::size_t ignored_commands = 0;  // command lines met with silence before the device wakes up
};

class SerialPeer {
 public:
  SerialPeer(PtyDevice& pty, PeerScript script);
  SerialPeer(const SerialPeer&) = delete;
  SerialPeer& operator=(const SerialPeer&) = delete;
  ~SerialPeer();  // stops and joins

  // Complete command lines ("\n"-terminated) received so far, and the line's rate for each.
  std::size_t commands() const;
  std::vector<std::uint32_t> command_rates() const;

 private:
  void serve();
  bool pause(std::chrono::milliseconds duration);  // false when told to stop
  void on_input(std::string_view received);
  void write(std::string_view bytes);
  void flood(bool trickle);
  void talk();

  PtyDevice& pty_;
  const PeerScript script_;
  int stop_fd_ = -1;
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> command_rates_;
  bool streaming_ = false;
  std::thread thread_;
};

}  // namespace zelkor::testing
