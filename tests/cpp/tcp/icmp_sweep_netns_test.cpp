// The raw ICMP socket and the pre-filter for real, in a network namespace with a peer namespace
// answering. They run only when tests/python/test_icmp_sweep_netns.py starts this binary inside
// the namespace it made, with ZELKOR_ICMP_NETNS_SUBNETS or ZELKOR_ICMP_NETNS_SOCKET set;
// anywhere else they skip.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/icmp_packet.hpp"
#include "net/sweep_sequence.hpp"
#include "platform/icmp_socket.hpp"
#include "tcp/icmp_sweep.hpp"
#include "support/runtime_test_support.hpp"
#include "support/test_process.hpp"

namespace zelkor::tcp {
namespace {

using namespace net;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> items;
  std::stringstream stream(list);
  for (std::string item; std::getline(stream, item, ',');) items.push_back(item);
  return items;
}

std::chrono::nanoseconds as_chrono(Duration duration) {
  return std::chrono::seconds(duration.seconds) + std::chrono::nanoseconds(duration.nanos);
}

struct Sweep {
  std::string subnet;
  std::optional<std::vector<Ipv4Address>> alive;
  Clock::duration took{};
};

// Nothing answers here, so every receive runs into its deadline. With less than a microsecond
// left a timeout in whole microseconds is 0, which the kernel takes as no limit: such a receive
// would never return. Checked in a child that an alarm ends if it hangs.
TEST(IcmpSocketNetnsTest, ReceiveEndsByItsDeadlineHoweverLittleIsLeft) {
  if (std::getenv("ZELKOR_ICMP_NETNS_SOCKET") == nullptr) GTEST_SKIP() << "only inside test_icmp_sweep_netns.py";
  ASSERT_TRUE(testing::in_harness_namespace()) << "refusing to open raw sockets outside the test's own network namespace";
  const int status = rt::testing::run_in_child([] {
    auto socket = platform::IcmpSocket::open();
    if (!socket) return 1;
    std::array<std::uint8_t, kEchoReplyPrefixBytes> buffer{};
    if (socket->receive_now(buffer)) return 2;
    std::vector<Clock::duration> lefts;
    for (int ns = -1000; ns <= 3000; ns += 25) lefts.push_back(std::chrono::nanoseconds(ns));
    lefts.insert(lefts.end(), {1ms, 9ms, 10ms, 11ms, 25ms});
    for (const Clock::duration left : lefts) {
      const Clock::time_point deadline = Clock::now() + left;
      if (socket->receive(buffer, deadline)) return 3;
      // The kernel rounds a timeout up to its tick; far less than this, and never unlimited.
      if (Clock::now() > deadline + 100ms) return 4;
    }
    return 0;
  });
  EXPECT_EQ(status, 0) << "1: no socket, 2/3: a datagram came, 4: late, -14: hung";
}

// One pre-filter per subnet of ZELKOR_ICMP_NETNS_SUBNETS (comma-separated), all at once, each on
// a thread of its own within this process. Each prints one line for the Python side to check:
// "icmp-sweep SUBNET absent" or "icmp-sweep SUBNET alive: HOST HOST ...", hosts ascending.
TEST(IcmpSweepNetnsTest, PrefiltersEachSubnetAtOnce) {
  const char* subnets = std::getenv("ZELKOR_ICMP_NETNS_SUBNETS");
  if (subnets == nullptr) GTEST_SKIP() << "only inside the namespace of test_icmp_sweep_netns.py";
  ASSERT_TRUE(testing::in_harness_namespace()) << "refusing to send from outside the test's own network namespace";
  const char* connect_ms = std::getenv("ZELKOR_ICMP_NETNS_CONNECT_MS");
  const Duration connect_timeout = Duration::from_millis(connect_ms ? std::stoull(connect_ms) : 50);

  std::vector<Sweep> sweeps;
  for (const std::string& subnet : split(subnets)) sweeps.push_back({subnet});
  const int fds_before = testing::open_fd_count();
  {
    std::latch start(static_cast<std::ptrdiff_t>(sweeps.size()));
    std::vector<std::jthread> threads;
    for (Sweep& sweep : sweeps) {
      threads.emplace_back([&start, connect_timeout, sweep = &sweep] {
        const std::vector<IpNetwork> networks{parse_subnet(sweep->subnet).value()};
        std::vector<Ipv4Address> hosts = icmp_host_list(networks, std::vector<std::uint16_t>{80}, TargetSet{});
        start.arrive_and_wait();
        const auto began = Clock::now();
        sweep->alive = icmp_echo_sweep(std::move(hosts), icmp_wait(connect_timeout));
        sweep->took = Clock::now() - began;
      });
    }
  }
  EXPECT_EQ(testing::open_fd_count(), fds_before) << "a sweep left a socket open";

  for (Sweep& sweep : sweeps) {
    std::string line = "icmp-sweep " + sweep.subnet;
    if (sweep.alive) {
      // Replies are awaited for the whole wait after the last request, answered or not.
      EXPECT_GE(sweep.took, as_chrono(icmp_wait(connect_timeout))) << sweep.subnet;
      std::sort(sweep.alive->begin(), sweep.alive->end());
      line += " alive:";
      for (const Ipv4Address host : *sweep.alive) line += " " + to_string(host);
    } else {
      line += " absent";
    }
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
}

}  // namespace
}  // namespace zelkor::tcp
