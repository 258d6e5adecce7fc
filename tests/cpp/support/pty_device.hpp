#pragma once
// A pseudo-terminal pair: the hardware-free serial port of the serial tests. Code under test
// opens the slave by its path; the fixture keeps a slave descriptor of its own open for its
// whole life (so the master never reads EIO, and the line the code set can be read back on it)
// and talks on the master. A PtyResponder answers on the master from a thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace zelkor::testing {

// The slave's line as TCGETS2 reads it, decoded in a translation unit of its own (the termios2
// header cannot meet <termios.h>).
struct PtyLine {
  std::uint32_t input_rate = 0;
  std::uint32_t output_rate = 0;
  bool raw = false;             // no input translation, no output processing, no echo, no line
                                // editing, no signals; receiver on, modem lines ignored
  bool two_stop_bits = false;   // CSTOPB
  bool rts_cts = false;         // CRTSCTS
  bool xon_xoff = false;        // IXON and IXOFF both
  bool parity_checked = false;  // INPCK
};
PtyLine read_pty_line(int fd);

// Gives the line a cooked setting (canonical, echo, CR/NL translation, output processing) at
// `rate`, so a test sees raw mode being made rather than found.
void set_cooked_line(int fd, std::uint32_t rate);

// TIOCGEXCL: whether the tty is in exclusive mode.
bool tty_exclusive(int fd);

class PtyDevice {
 public:
  PtyDevice();  // throws std::system_error when no pair can be made
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;
  ~PtyDevice();

  const std::string& path() const { return path_; }  // the slave, /dev/pts/N
  int master() const { return master_; }
  int kept_slave() const { return slave_; }
  PtyLine line() const { return read_pty_line(slave_); }
  bool exclusive() const { return tty_exclusive(slave_); }

  // Bytes the slave side will read.
  void write_master(std::string_view bytes) const;
  // What the slave side wrote, collected until nothing more comes for `quiet`.
  std::string read_master(std::chrono::milliseconds quiet) const;
  // Packet mode on the master (TIOCPKT): each read starts with a status byte, which reports
  // the slave's flushes.
  void set_packet_mode(bool on) const;
  // Closes the master: the slave reads end of stream from then on.
  void hang_up();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// Answers on a pty's master from a thread of its own: every chunk the slave writes is handed,
// with the slave's output rate at that moment, to `reply`, and what it returns is written back
// (nothing for nullopt). Stops and joins when dropped.
class PtyResponder {
 public:
  using Reply = std::function<std::optional<std::string>(std::string_view received, std::uint32_t rate)>;

  PtyResponder(const PtyDevice& device, Reply reply);
  PtyResponder(const PtyResponder&) = delete;
  PtyResponder& operator=(const PtyResponder&) = delete;
  ~PtyResponder();

 private:
  void serve();

  const PtyDevice& device_;
  Reply reply_;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace zelkor::testing
