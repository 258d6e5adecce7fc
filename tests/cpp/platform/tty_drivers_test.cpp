// The tty driver table: which device numbers a serial open may touch at all.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "platform/tty_drivers.hpp"
#include "platform/tty_open.hpp"
#include "platform/unique_fd.hpp"

namespace zelkor::platform {
namespace {

// As the kernel writes it, with lines a parser must skip between the good ones.
constexpr char kTable[] =
    "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
    "serial               /dev/ttyS       4      64-95 serial\n"
    "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
    "short line 7\n"
    "backwards            /dev/x        200 9-3 serial\n"
    "signed               /dev/y       -188 0-511 serial\n"
    "usbserial            /dev/ttyUSB   188 0-511 serial";

TEST(TtyDrivers, ParsesRangesAndSkipsMalformedLines) {
  const auto ranges = parse_tty_drivers(kTable);
  ASSERT_EQ(ranges.size(), 4u);
  EXPECT_EQ(ranges[0].major, 5u);
  EXPECT_EQ(ranges[0].first_minor, 0u);
  EXPECT_EQ(ranges[0].last_minor, 0u);
  EXPECT_EQ(ranges[1].major, 4u);
  EXPECT_EQ(ranges[1].first_minor, 64u);
  EXPECT_EQ(ranges[1].last_minor, 95u);
  EXPECT_EQ(ranges[3].major, 188u);
  EXPECT_EQ(ranges[3].last_minor, 511u);
  EXPECT_TRUE(parse_tty_drivers("").empty());
}

struct DeviceCase {
  unsigned major;
  unsigned minor;
  bool tty;
};

class TtyDeviceTest : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(TtyDeviceTest, MatchesMajorAndMinorRange) {
  const auto ranges = parse_tty_drivers(kTable);
  EXPECT_EQ(is_tty_device(ranges, makedev(GetParam().major, GetParam().minor)), GetParam().tty);
}

INSTANTIATE_TEST_SUITE_P(Cases, TtyDeviceTest,
                         ::testing::Values(DeviceCase{4, 64, true}, DeviceCase{4, 95, true}, DeviceCase{4, 96, false},
                                           DeviceCase{4, 63, false}, DeviceCase{5, 0, true}, DeviceCase{5, 1, false},
                                           DeviceCase{136, 7, true}, DeviceCase{188, 0, true},
                                           DeviceCase{1, 3, false},       // /dev/null
                                           DeviceCase{10, 130, false}));  // a watchdog

// The running kernel's table knows its pseudo-terminals and not /dev/null, so the open refuses
// a character device that is no terminal before it opens it.
TEST(TtyDrivers, RunningKernelTableTellsPtysFromOtherDevices) {
  const auto drivers = read_tty_drivers();
  if (!drivers) GTEST_SKIP() << "no /proc/tty/drivers here";
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const UniqueFd master_fd(master), slave_fd(slave);
  struct stat pty {};
  struct stat null {};
  ASSERT_EQ(::fstat(slave, &pty), 0);
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  EXPECT_TRUE(is_tty_device(*drivers, pty.st_rdev));
  EXPECT_FALSE(is_tty_device(*drivers, null.st_rdev));

  SerialPortSettings settings;
  settings.path = "/dev/null";
  settings.baud_rate = 9600;
  const auto opened = open_exclusive_tty(settings);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().value(), ENOTTY);
}

}  // namespace
}  // namespace zelkor::platform
