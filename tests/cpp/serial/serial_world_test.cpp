// The real tty listing and port open inside the serial fixture world. These tests run only
// when tests/python/test_serial_world.py starts them inside the world; anywhere else they skip.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "platform/serial_port.hpp"
#include "platform/tty_listing.hpp"
#include "support/port_entry_text.hpp"
#include "support/test_process.hpp"

namespace zelkor::platform {
namespace {

TEST(SerialWorldTest, ListsTheFixturePortsWithTheirKinds) {
  // The variable holds the expected listing and also works as the switch: without it the test
  // skips before it touches a port.
  const char* expected = std::getenv("ZELKOR_SERIAL_WORLD_LISTING");
  if (expected == nullptr) GTEST_SKIP() << "runs only inside the serial fixture world";
  // The variable alone is not enough. This stops the test before the listing if the process is not
  // really inside the world.
  ASSERT_TRUE(testing::in_serial_world()) << "refusing to list the machine's own serial ports";
  SystemResult<std::vector<SerialPortEntry>> ports = list_serial_ports();
  ASSERT_TRUE(ports.has_value()) << ports.error().message();
  std::string listed;
  // Each port adds one line ended by a newline, and the whole text is compared, so the order of
  // the ports and the final newline count too.
  for (const SerialPortEntry& port : *ports) listed += testing::describe_port(port) + "\n";
  EXPECT_EQ(listed, expected);
}

// The pty the Python test bound at the path answers "PING" with "PONG".
TEST(SerialWorldTest, OpensAListedPortThatIsAFixturePty) {
  const char* path = std::getenv("ZELKOR_SERIAL_WORLD_PORT");
  if (path == nullptr) GTEST_SKIP() << "runs only inside the serial fixture world";
  ASSERT_TRUE(testing::in_serial_world()) << "refusing to open the machine's own serial ports";
  SystemResult<std::vector<SerialPortEntry>> ports = list_serial_ports();
  ASSERT_TRUE(ports.has_value());
  // The path must come from the listing itself before it is opened, which ties the two halves of
  // the interface together.
  ASSERT_NE(std::find_if(ports->begin(), ports->end(), [&](const auto& port) { return port.port_name == path; }),
            ports->end());

  SerialPortSettings settings;
  settings.path = path;
  // Not one of the standard termios speed constants, so the open has to cope with a custom rate.
  settings.baud_rate = 250000;
  settings.timeout = Duration::from_millis(2000);
  SystemResult<SerialPort> port = SerialPort::open(settings);
  ASSERT_TRUE(port.has_value()) << port.error().message();
  const std::string ping = "PING";
  ASSERT_TRUE(port->write_all({reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size()}).has_value());
  std::string answer;
  std::array<std::uint8_t, 64> buffer{};
  // A read may return only part of the answer, such as "PO" and then "NG", so the pieces are
  // gathered until four bytes are there.
  while (answer.size() < 4) {
    SystemResult<std::size_t> got = port->read(buffer);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // A read of zero bytes would add nothing and keep the loop going forever, so it fails the
    // test.
    ASSERT_GT(*got, 0u);
    // Only the first *got bytes belong to this read; the rest of the buffer is left from earlier.
    answer.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  EXPECT_EQ(answer, "PONG");
}

}  // namespace
}  // namespace zelkor::platform
