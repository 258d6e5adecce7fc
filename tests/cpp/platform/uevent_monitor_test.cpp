// The uevent socket exchange: the descriptors it opens and their options, the wake-up, and a
// datagram that does not come from the kernel. Nothing is ever sent to the kernel's group: the
// one datagram sent here goes to the monitor's own port only.

#include "platform/uevent_monitor.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <system_error>

#include "platform/unique_fd.hpp"
#include "support/test_process.hpp"

namespace zelkor::platform {
namespace {

using namespace std::chrono_literals;

std::string fd_target(int fd) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

// With what each names: the listing's own descriptor may take a number that is free later.
std::set<std::pair<int, std::string>> open_fds() {
  std::set<std::pair<int, std::string>> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    fds.emplace(fd, fd_target(fd));
  }
  return fds;
}

struct Opened {
  UeventMonitor monitor;
  int socket = -1;
  int eventfd = -1;
};

// The monitor and the two descriptors it added.
Opened open_monitor() {
  const auto before = open_fds();
  auto monitor = UeventMonitor::open();
  if (!monitor) throw std::system_error(monitor.error());
  Opened opened{std::move(*monitor)};
  for (const auto& [fd, target] : open_fds()) {
    if (before.contains({fd, target})) continue;
    if (target.starts_with("socket:")) opened.socket = fd;
    if (target == "anon_inode:[eventfd]") opened.eventfd = fd;
  }
  return opened;
}

TEST(PlatformUeventMonitor, OpensANonBlockingCloseOnExecSocketOnTheKernelGroupAndClosesIt) {
  const int fds_before = testing::open_fd_count();
  {
    Opened opened = open_monitor();
    ASSERT_GE(opened.socket, 0);
    ASSERT_GE(opened.eventfd, 0);
    EXPECT_EQ(testing::open_fd_count(), fds_before + 2);
    for (int fd : {opened.socket, opened.eventfd}) {
      EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd_target(fd);
      EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK) << fd_target(fd);
    }
    int protocol = -1;
    socklen_t length = sizeof protocol;
    ASSERT_EQ(::getsockopt(opened.socket, SOL_SOCKET, SO_PROTOCOL, &protocol, &length), 0);
    EXPECT_EQ(protocol, NETLINK_KOBJECT_UEVENT);
    sockaddr_nl bound{};
    length = sizeof bound;
    ASSERT_EQ(::getsockname(opened.socket, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(bound.nl_groups, 1u);
    // Above the default 212992 that the kernel doubles; as root the full 4 MiB, doubled.
    int buffer = 0;
    length = sizeof buffer;
    ASSERT_EQ(::getsockopt(opened.socket, SOL_SOCKET, SO_RCVBUF, &buffer, &length), 0);
    if (::geteuid() == 0) {
      EXPECT_EQ(buffer, 2 * 4 * 1024 * 1024);
    }
  }
  EXPECT_EQ(testing::open_fd_count(), fds_before);
}

TEST(PlatformUeventMonitor, AWakeEndsTheWaitAtOnceAndEveryLaterOne) {
  Opened opened = open_monitor();
  std::array<std::uint8_t, 8192> buffer{};
  opened.monitor.wake();
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto receipt = opened.monitor.wait(buffer, 10s);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->kind, UeventWait::Woken);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
}

TEST(PlatformUeventMonitor, ADatagramFromAProcessIsPassedOver) {
  Opened opened = open_monitor();
  sockaddr_nl own{};
  socklen_t length = sizeof own;
  ASSERT_EQ(::getsockname(opened.socket, reinterpret_cast<sockaddr*>(&own), &length), 0);

  // To the monitor's own port, not to a group: no other listener can see it.
  UniqueFd sender(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT));
  ASSERT_TRUE(sender);
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  to.nl_pid = own.nl_pid;
  const char fake[] = "add@/devices/usb1/1-1\0ACTION=add\0DEVPATH=/devices/usb1/1-1\0SUBSYSTEM=usb";
  if (::sendto(sender.get(), fake, sizeof fake, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    GTEST_SKIP() << "unicast on the uevent family needs CAP_NET_ADMIN: " << std::strerror(errno);
  }

  std::array<std::uint8_t, 8192> buffer{};
  auto receipt = opened.monitor.wait(buffer, 2s);
  ASSERT_TRUE(receipt);
  // The kernel's own events may come meanwhile on a machine with devices; this one never counts.
  while (receipt->kind == UeventWait::Message) {
    const std::string_view text(reinterpret_cast<const char*>(buffer.data()), receipt->size);
    ASSERT_FALSE(text.starts_with("add@/devices/usb1/1-1"));
    receipt = opened.monitor.wait(buffer, 0ms);
    ASSERT_TRUE(receipt);
  }
  EXPECT_EQ(receipt->kind, UeventWait::Quiet);
  // It was read: the socket is empty again.
  EXPECT_EQ(::recv(opened.socket, buffer.data(), buffer.size(), MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
}  // namespace zelkor::platform
