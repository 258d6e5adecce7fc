// The serial port component's open contract, on pseudo-terminals only: never a real port.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "platform/serial_port.hpp"
#include "platform/serial_stream.hpp"
#include "support/pty_device.hpp"
#include "support/test_process.hpp"

namespace zelkor::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PtyDevice;
using testing::PtyResponder;

SerialPortSettings settings_for(const std::string& path, std::uint32_t rate = 9600,
                                Duration timeout = Duration::from_millis(200)) {
  SerialPortSettings settings;
  settings.path = path;
  settings.baud_rate = rate;
  settings.timeout = timeout;
  return settings;
}

std::string text(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The span borrows the characters of its argument and copies nothing, so the text must outlive the
// call that uses it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct FrameCase {
  const char* name;
  std::uint32_t rate;
  StopBits stop_bits;
  FlowControl flow_control;
  Parity parity;
};

class SerialPortFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(SerialPortFrameTest, OpensRawWithTheRequestedLine) {
  const FrameCase& c = GetParam();
  PtyDevice pty;
  // Starts from a cooked line at 38400, a rate no case asks for, so the raw mode and the rates
  // read back below can only come from the open.
  testing::set_cooked_line(pty.kept_slave(), 38400);
  SerialPortSettings settings = settings_for(pty.path(), c.rate);
  settings.stop_bits = c.stop_bits;
  settings.flow_control = c.flow_control;
  settings.parity = c.parity;
  // A pseudo-terminal forces 8N1, so data bits and parity are set but cannot be read back.
  settings.data_bits = DataBits::Seven;

  SystemResult<SerialPort> port = SerialPort::open(settings);
  ASSERT_TRUE(port.has_value()) << port.error().message();
  const testing::PtyLine line = pty.line();
  EXPECT_TRUE(line.raw);
  EXPECT_EQ(line.output_rate, c.rate);
  EXPECT_EQ(line.input_rate, c.rate);
  EXPECT_EQ(line.two_stop_bits, c.stop_bits == StopBits::Two);
  EXPECT_EQ(line.rts_cts, c.flow_control == FlowControl::Hardware);
  EXPECT_EQ(line.xon_xoff, c.flow_control == FlowControl::Software);
  // Even and Odd both need the check switched on and None needs it off; whether the parity is odd
  // or even is not told apart here.
  EXPECT_EQ(line.parity_checked, c.parity != Parity::None);
}

// 250000 and 123457 are not among the fixed termios speed constants, so these cases need an open
// that can set an arbitrary rate; 9600 and 1000000 have a constant.
INSTANTIATE_TEST_SUITE_P(
    Lines, SerialPortFrameTest,
    ::testing::Values(FrameCase{"standard", 9600, StopBits::One, FlowControl::None, Parity::None},
                      FrameCase{"non_standard_two_stop_rts_cts", 250000, StopBits::Two, FlowControl::Hardware,
                                Parity::None},
                      FrameCase{"odd_rate_xon_xoff_even", 123457, StopBits::One, FlowControl::Software,
                                Parity::Even},
                      FrameCase{"megabaud_odd", 1000000, StopBits::Two, FlowControl::None, Parity::Odd}),
    [](const auto& info) { return std::string(info.param.name); });

// Both forms share the open; each must hold the device against the other and against itself.
enum class Form {
  Blocking,
  Stream,
};

class SerialPortExclusiveTest : public ::testing::TestWithParam<std::pair<Form, Form>> {
 protected:
  // Opens `form`; the result holds the port while it lives.
  std::optional<std::error_code> open(Form form, const std::string& path, std::optional<SerialPort>& blocking,
                                      std::optional<SerialStream>& stream) {
    // The error comes back as a value and nullopt means success. The opened port is moved into the
    // caller's optional, since it would otherwise close at the end of this block.
    if (form == Form::Blocking) {
      SystemResult<SerialPort> port = SerialPort::open(settings_for(path));
      if (!port) return port.error();
      blocking.emplace(std::move(*port));
    } else {
      SystemResult<SerialStream> opened = SerialStream::open(io_.get_executor(), settings_for(path));
      if (!opened) return opened.error();
      stream.emplace(std::move(*opened));
    }
    return std::nullopt;
  }

  // Belongs to the fixture, so it outlives the streams, which are locals of the test body and must
  // go before the context whose executor they use.
  asio::io_context io_;
};

TEST_P(SerialPortExclusiveTest, HoldsTheDeviceUntilDroppedAndClearsTheFlag) {
  const auto [first, second] = GetParam();
  PtyDevice pty;
  {
    std::optional<SerialPort> held_port, other_port;
    std::optional<SerialStream> held_stream, other_stream;
    ASSERT_EQ(open(first, pty.path(), held_port, held_stream), std::nullopt);
    EXPECT_TRUE(pty.exclusive());

    // CAP_SYS_ADMIN opens a tty in exclusive mode all the same and then meets the holder's lock;
    // without it the kernel refuses the open already.
    std::errc expected = std::errc::resource_unavailable_try_again;
    // This probe finds out which of the two refusals applies to this process, so the test reaches
    // the same verdict with and without the privilege.
    if (const int plain = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); plain >= 0) {
      ::close(plain);
    } else {
      ASSERT_EQ(errno, EBUSY) << std::strerror(errno);
      expected = std::errc::device_or_resource_busy;
    }

    const auto started = Clock::now();
    const std::optional<std::error_code> refused = open(second, pty.path(), other_port, other_stream);
    ASSERT_TRUE(refused.has_value()) << "a second open of a held port succeeded";
    EXPECT_EQ(*refused, expected) << refused->message();
    // The refusal must come at once: waiting out the 200 ms default timeout of settings_for before
    // giving up would break this bound.
    EXPECT_LT(Clock::now() - started, 100ms);
    // The refused open must not have cleared the holder's flag on its way out.
    EXPECT_TRUE(pty.exclusive());
  }
  // Cleared before the close: the kept slave descriptor would otherwise keep it set.
  EXPECT_FALSE(pty.exclusive());
  // Opening again in the second form shows that the whole hold is gone and not just the flag: a
  // lock left behind would refuse this open even to a process that exclusive mode does not stop.
  std::optional<SerialPort> again_port;
  std::optional<SerialStream> again_stream;
  EXPECT_EQ(open(second, pty.path(), again_port, again_stream), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Forms, SerialPortExclusiveTest,
                         ::testing::Values(std::pair{Form::Blocking, Form::Blocking},
                                           std::pair{Form::Blocking, Form::Stream},
                                           std::pair{Form::Stream, Form::Blocking},
                                           std::pair{Form::Stream, Form::Stream}),
                         [](const auto& info) {
                           const auto name = [](Form form) { return form == Form::Blocking ? "blocking" : "stream"; };
                           return std::string(name(info.param.first)) + "_then_" + name(info.param.second);
                         });

TEST(SerialPortTest, RefusesATtyInSomeoneElsesExclusiveModeAndLeavesItsFlag) {
  PtyDevice pty;
  // The flag is set through the kept slave descriptor, with no port behind it. With CAP_SYS_ADMIN
  // the kernel lets the open through in spite of the flag, so the expected busy error must then
  // come from the component's own check.
  ASSERT_EQ(::ioctl(pty.kept_slave(), TIOCEXCL), 0);
  SystemResult<SerialPort> port = SerialPort::open(settings_for(pty.path()));
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error(), std::errc::device_or_resource_busy);
  EXPECT_TRUE(pty.exclusive());
}

TEST(SerialPortTest, DiscardsInputAndOutputPendingBeforeTheOpen) {
  PtyDevice pty;
  pty.write_master("stale input");
  ASSERT_EQ(::write(pty.kept_slave(), "stale output", 12), 12);
  // Packet mode has to be on before the open, because a flush is reported only to a master already
  // in that mode.
  pty.set_packet_mode(true);

  SystemResult<SerialPort> port = SerialPort::open(settings_for(pty.path(), 9600, Duration::from_millis(50)));
  ASSERT_TRUE(port.has_value()) << port.error().message();
  std::array<std::uint8_t, 64> buffer{};
  SystemResult<std::size_t> read = port->read(buffer);
  // An untouched queue would make this read return the stale input; with the input discarded it
  // runs into its 50 ms timeout.
  ASSERT_FALSE(read.has_value()) << "read " << text(std::span(buffer).first(*read));
  EXPECT_EQ(read.error(), std::errc::timed_out);

  // In packet mode the master sees the flush of both directions as a status byte. (Whether the
  // stale output is gone depends on how far the pty had moved it already: a pty cannot show.)
  const std::string seen = pty.read_master(50ms);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE), TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE);
}

class SerialPortCloseTest : public ::testing::TestWithParam<Form> {};

// A close waits for unsent output to drain, without limit on a line held by flow control: each
// owner discards it first. In packet mode the master sees that flush as a status byte.
TEST_P(SerialPortCloseTest, DiscardsUnsentOutputBeforeTheClose) {
  PtyDevice pty;
  asio::io_context io;
  {
    std::optional<SerialPort> port;
    std::optional<SerialStream> stream;
    if (GetParam() == Form::Blocking) {
      SystemResult<SerialPort> opened = SerialPort::open(settings_for(pty.path()));
      ASSERT_TRUE(opened.has_value()) << opened.error().message();
      port.emplace(std::move(*opened));
    } else {
      SystemResult<SerialStream> opened = SerialStream::open(io.get_executor(), settings_for(pty.path()));
      ASSERT_TRUE(opened.has_value()) << opened.error().message();
      stream.emplace(std::move(*opened));
    }
    pty.set_packet_mode(true);  // after the open, whose own flush is not the one looked for
    // Writing to the bare descriptor puts both forms on the same path. The test reads the master
    // only after the scope has ended, so the bytes are still unread at the close.
    const int fd = port ? port->native_handle() : stream->descriptor().native_handle();
    ASSERT_EQ(::write(fd, "PING\n", 5), 5);
  }
  const std::string seen = pty.read_master(50ms);
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen[0] & TIOCPKT_FLUSHWRITE, 0) << "the first packet is data: nothing was flushed";
  EXPECT_FALSE(pty.exclusive());
}

INSTANTIATE_TEST_SUITE_P(Owners, SerialPortCloseTest, ::testing::Values(Form::Blocking, Form::Stream),
                         [](const auto& info) { return info.param == Form::Blocking ? "Blocking" : "Stream"; });

// A child forked while a port is held closes its copy at once: once the parent lets go, the
// port opens again while the child lives on. The child keeps every other descriptor.
TEST_P(SerialPortCloseTest, ForkedChildKeepsNoPort) {
  PtyDevice pty;
  asio::io_context io;
  // ready carries the child's report to the parent, and finish tells the child that it may exit.
  // Together they fix the order: report, the parent's close, the second open, the child's exit.
  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(finish, O_CLOEXEC), 0);
  pid_t child = -1;
  {
    std::optional<SerialPort> port;
    std::optional<SerialStream> stream;
    if (GetParam() == Form::Blocking) {
      port.emplace(std::move(*SerialPort::open(settings_for(pty.path()))));
    } else {
      stream.emplace(std::move(*SerialStream::open(io.get_executor(), settings_for(pty.path()))));
    }
    // Nothing in the child's branch drops port or stream, and _exit runs no destructors, so the
    // inherited descriptor has to be closed by what the component itself does at the fork.
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Reports whether its other descriptors are still open, then waits for the parent.
      const char kept = ::fcntl(pty.kept_slave(), F_GETFD) >= 0 ? 'y' : 'n';
      char byte;
      // The read blocks until the parent is done with its second open, which keeps the child alive
      // throughout. A failed write or read becomes exit status 1.
      const bool ok = ::write(ready[1], &kept, 1) == 1 && ::read(finish[0], &byte, 1) >= 0;
      ::_exit(ok ? 0 : 1);
    }
    char kept = 0;
    ASSERT_EQ(::read(ready[0], &kept, 1), 1);
    EXPECT_EQ(kept, 'y');
  }
  // The parent's copy is closed here while the child still waits on finish. A copy left in the
  // child would keep the old open alive and make this one fail.
  SystemResult<SerialPort> again = SerialPort::open(settings_for(pty.path()));
  EXPECT_TRUE(again.has_value()) << again.error().message();
  ASSERT_EQ(::write(finish[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
}

// A child that reuses the number of a port it inherited, and then drops its copy of the port,
// leaves the tty now under that number alone: its exclusive flag stays set.
TEST_P(SerialPortCloseTest, ForkedChildLeavesATtyUnderAReusedNumberAlone) {
  PtyDevice pty;
  PtyDevice other;
  asio::io_context io;
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  std::optional<SerialPort> port;
  std::optional<SerialStream> stream;
  if (GetParam() == Form::Blocking) {
    port.emplace(std::move(*SerialPort::open(settings_for(pty.path()))));
  } else {
    stream.emplace(std::move(*SerialStream::open(io.get_executor(), settings_for(pty.path()))));
  }
  const int number = port ? port->native_handle() : stream->descriptor().native_handle();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int opened = ::open(other.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // dup2 puts the other tty under the old number. If that number was already free, the open may
    // have received it itself, and dup2 of a descriptor onto itself just returns it. The flag is
    // set through the number, so both must survive the resets that follow.
    const bool reused = opened >= 0 && ::dup2(opened, number) == number && ::ioctl(number, TIOCEXCL) == 0;
    // The destructors run in the child while the number belongs to another tty. One that still
    // cleared exclusive mode on it, or closed it, would turn the report into n.
    port.reset();
    stream.reset();
    const char kept = reused && testing::tty_exclusive(number) ? 'y' : 'n';
    ::_exit(::write(report[1], &kept, 1) == 1 ? 0 : 1);
  }
  ::close(report[1]);
  // With the parent's writing end closed, a child that dies before it reports makes the read
  // return 0 instead of blocking. The checks on the report are EXPECTs, so waitpid is still
  // reached and the child is reaped.
  char kept = 0;
  EXPECT_EQ(::read(report[0], &kept, 1), 1);
  EXPECT_EQ(kept, 'y');
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(report[0]);
}

TEST(SerialPortTest, RefusesRateZeroBeforeTouchingTheDevice) {
  PtyDevice pty;
  testing::set_cooked_line(pty.kept_slave(), 38400);
  SystemResult<SerialPort> refused = SerialPort::open(settings_for(pty.path(), 0));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::errc::invalid_argument);
  EXPECT_EQ(pty.line().output_rate, 38400u);
  EXPECT_FALSE(pty.line().raw);
  EXPECT_FALSE(pty.exclusive());

  SystemResult<SerialPort> port = SerialPort::open(settings_for(pty.path(), 250000));
  ASSERT_TRUE(port.has_value());
  // A refused change keeps the old rate of 250000 and leaves the port usable: the next change, to
  // 1000000, takes effect in both directions while the port stays open.
  EXPECT_EQ(port->set_baud_rate(0).error(), std::errc::invalid_argument);
  EXPECT_EQ(pty.line().output_rate, 250000u);
  ASSERT_TRUE(port->set_baud_rate(1000000).has_value());
  EXPECT_EQ(pty.line().output_rate, 1000000u);
  EXPECT_EQ(pty.line().input_rate, 1000000u);
}

enum class NotATty {
  RegularFile,
  Fifo,
  CharacterDevice,
  Missing,
};
// Indexed by the enumerator's value, so the order must follow NotATty, and a new enumerator needs
// its name at the same place.
constexpr const char* kNotATtyNames[] = {"regular_file", "fifo", "dev_null", "missing"};

class SerialPortRefusalTest : public ::testing::TestWithParam<NotATty> {};

TEST_P(SerialPortRefusalTest, NeverWritesWhatIsNotATerminal) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("zelkor-serial-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(static_cast<int>(GetParam())));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "port").string();
  int fifo_reader = -1;
  std::errc expected = std::errc::inappropriate_io_control_operation;
  switch (GetParam()) {
    case NotATty::RegularFile:
      std::ofstream(path) << "content";
      break;
    case NotATty::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      fifo_reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      break;
    case NotATty::CharacterDevice:
      // Only path changes; dir still names the temporary directory, so the remove_all at the end
      // does not reach /dev/null.
      path = "/dev/null";
      break;
    case NotATty::Missing:
      expected = std::errc::no_such_file_or_directory;
      break;
  }
  // Counted after the FIFO's reader is open, so that descriptor is in both counts and one leaked
  // by a refused open makes the difference.
  const int fds_before = testing::open_fd_count();
  for (Form form : {Form::Blocking, Form::Stream}) {
    std::error_code error;
    if (form == Form::Blocking) {
      error = SerialPort::open(settings_for(path)).error();
    } else {
      // The context lives in this block alone, so its own descriptors are closed before the counts
      // are compared.
      asio::io_context io;
      error = SerialStream::open(io.get_executor(), settings_for(path)).error();
    }
    EXPECT_EQ(error, expected) << error.message();
  }
  EXPECT_EQ(testing::open_fd_count(), fds_before);
  if (GetParam() == NotATty::RegularFile) {
    std::ifstream file(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "content");
  }
  if (fifo_reader >= 0) {
    char byte;
    // An empty FIFO gives 0 when no writer is left and -1 when one still is; a positive count
    // would mean that an open had written something.
    EXPECT_LE(::read(fifo_reader, &byte, 1), 0);
    ::close(fifo_reader);
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Paths, SerialPortRefusalTest,
                         ::testing::Values(NotATty::RegularFile, NotATty::Fifo, NotATty::CharacterDevice,
                                           NotATty::Missing),
                         [](const auto& info) { return std::string(kNotATtyNames[static_cast<int>(info.param)]); });

TEST(SerialPortTest, WritesReadsAndTimesOutWithinItsTimeout) {
  PtyDevice pty;
  // The answer carries the rate the responder is given, so the text read back also shows the speed
  // the line was set to.
  const PtyResponder responder(pty, [](std::string_view received, std::uint32_t rate) -> std::optional<std::string> {
    if (received == "PING") return "PONG@" + std::to_string(rate);
    return std::nullopt;
  });
  const int fds_before = testing::open_fd_count();
  {
    SystemResult<SerialPort> port = SerialPort::open(settings_for(pty.path(), 57600, Duration::from_millis(300)));
    ASSERT_TRUE(port.has_value()) << port.error().message();
    ASSERT_TRUE(port->write_all(bytes_of("PING")).has_value());
    std::string answer;
    std::array<std::uint8_t, 64> buffer{};
    // A read may return part of the answer, so the pieces are joined until the 10 characters of
    // PONG@57600 are there. Each read has its own 300 ms limit.
    while (answer.size() < 10) {
      SystemResult<std::size_t> got = port->read(buffer);
      ASSERT_TRUE(got.has_value()) << got.error().message();
      answer += text(std::span(buffer).first(*got));
    }
    EXPECT_EQ(answer, "PONG@57600");

    port->set_timeout(Duration::from_millis(100));
    const auto started = Clock::now();
    EXPECT_EQ(port->read(buffer).error(), std::errc::timed_out);
    const auto waited = Clock::now() - started;
    // The lower bound sits 5 ms below the timeout to leave room for rounding; the upper one is
    // wide so that a busy machine does not fail the test.
    EXPECT_GE(waited, 95ms);
    EXPECT_LT(waited, 2s);

    // A zero timeout is a look without waiting: with nothing to read the call reports timed_out at
    // once and does not take zero to mean no limit.
    port->set_timeout(Duration{});
    const auto at_once = Clock::now();
    EXPECT_EQ(port->read(buffer).error(), std::errc::timed_out);
    EXPECT_LT(Clock::now() - at_once, 50ms);
  }
  EXPECT_EQ(testing::open_fd_count(), fds_before);
}

TEST(SerialPortTest, ReadsEndOfStreamOnceTheOtherSideHangsUp) {
  PtyDevice pty;
  SystemResult<SerialPort> port = SerialPort::open(settings_for(pty.path(), 9600, Duration::from_millis(500)));
  ASSERT_TRUE(port.has_value());
  pty.hang_up();
  std::array<std::uint8_t, 16> buffer{};
  SystemResult<std::size_t> got = port->read(buffer);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // A hang-up is a successful read of 0 bytes, which a caller can tell from mere silence, reported
  // as timed_out.
  EXPECT_EQ(*got, 0u);
}

TEST(SerialStreamTest, TalksThroughTheReactorAndCancelsClearsAndClosesWhenDropped) {
  PtyDevice pty;
  const PtyResponder responder(pty, [](std::string_view received, std::uint32_t) -> std::optional<std::string> {
    return "re:" + std::string(received);
  });
  const int fds_before = testing::open_fd_count();
  {
    asio::io_context io;
    SystemResult<SerialStream> stream = SerialStream::open(io.get_executor(), settings_for(pty.path(), 250000));
    ASSERT_TRUE(stream.has_value()) << stream.error().message();
    EXPECT_EQ(pty.line().output_rate, 250000u);

    std::array<char, 64> buffer{};
    std::string answer;
    // async_write refers to the bytes and does not copy them; the literal has static storage, so
    // it is still there when the reactor sends it.
    asio::async_write(stream->descriptor(), asio::buffer(std::string_view("hello")),
                      [](asio::error_code error, std::size_t) { EXPECT_FALSE(error) << error.message(); });
    // A std::function, since the handler has to name itself to start the next read. It goes on
    // until the 8 characters of re:hello are there.
    std::function<void(asio::error_code, std::size_t)> on_read = [&](asio::error_code error, std::size_t got) {
      ASSERT_FALSE(error) << error.message();
      answer.append(buffer.data(), got);
      if (answer.size() < 8) stream->descriptor().async_read_some(asio::buffer(buffer), on_read);
    };
    stream->descriptor().async_read_some(asio::buffer(buffer), on_read);
    io.run_for(2s);
    EXPECT_EQ(answer, "re:hello");

    // A read left pending when the stream goes must end as aborted, not hang or touch freed state.
    std::optional<asio::error_code> pending;
    stream->descriptor().async_read_some(asio::buffer(buffer),
                                         [&](asio::error_code error, std::size_t) { pending = error; });
    // The context stopped when it ran out of work, and poll on a stopped context does nothing.
    // After the restart, poll runs what is ready without blocking, so an empty pending shows that
    // the read really waits.
    io.restart();
    io.poll();
    EXPECT_FALSE(pending.has_value());
    EXPECT_TRUE(pty.exclusive());
    // Replacing the value destroys the stream while io, buffer and pending still live; the empty
    // error code is a mere filler.
    stream = std::unexpected(std::error_code{});
    // The aborted handler does not run inside the stream's destructor but here, when the context
    // is run again.
    io.run_for(1s);
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(*pending, asio::error::operation_aborted);
    EXPECT_FALSE(pty.exclusive());
  }
  // The reactor's own descriptors go with the io_context; the device's went with the stream.
  EXPECT_EQ(testing::open_fd_count(), fds_before);
}

}  // namespace
}  // namespace zelkor::platform
