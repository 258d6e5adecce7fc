// The mDNS and SSDP collectors on a real link, against responders in a peer network namespace.
// They send multicast, so they run only when tests/python/test_responders_netns.py starts this
// binary inside the namespace it made (ZELKOR_RESPONDER_NETNS set); anywhere else they skip.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/io_threads.hpp"
#include "tcp/mdns_responders.hpp"
#include "tcp/responders.hpp"
#include "tcp/ssdp_responders.hpp"
#include "support/test_process.hpp"

namespace zelkor::tcp {
namespace {

using namespace net;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Collector = asio::awaitable<std::vector<Ipv4Address>> (*)(Duration);


Collector collector_named(const std::string& name) {
  if (name == "mdns") return mdns_discover_hosts;
  if (name == "ssdp") return ssdp_discover_hosts;
  return nullptr;
}

class ResponderNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("ZELKOR_RESPONDER_NETNS") == nullptr) {
      GTEST_SKIP() << "sends multicast: runs only inside the namespace test";
    }
    ASSERT_TRUE(testing::in_harness_namespace()) << "refusing to send multicast outside the test's own network namespace";
  }

  std::vector<Ipv4Address> collect(Collector collector, Duration window) {
    return asio::co_spawn(asio::make_strand(threads_.io()), collector(window), asio::use_future).get();
  }

  // Declared before the threads: a collector still running at the end never outlives them.
  asio::cancellation_signal drops_[2];
  std::promise<void> ended_[2];
  testing::IoThreads threads_{2};
};

// Runs the collectors of ZELKOR_RESPONDER_PLAN ("mdns:1000 ssdp:500": name and window in ms) one
// after the other, as a discovery run does, and writes one line per collector to the file
// ZELKOR_RESPONDER_OUT: its name, the milliseconds it took and the addresses it returned.
TEST_F(ResponderNetns, PlannedCollectors) {
  const char* plan = std::getenv("ZELKOR_RESPONDER_PLAN");
  const char* out_path = std::getenv("ZELKOR_RESPONDER_OUT");
  ASSERT_NE(plan, nullptr);
  ASSERT_NE(out_path, nullptr);
  std::ofstream out(out_path);
  std::istringstream steps(plan);
  for (std::string step; steps >> step;) {
    const auto colon = step.find(':');
    ASSERT_NE(colon, std::string::npos) << step;
    const Collector collector = collector_named(step.substr(0, colon));
    ASSERT_NE(collector, nullptr) << step;
    const std::uint64_t window_ms = std::stoull(step.substr(colon + 1));

    const auto start = Clock::now();
    const std::vector<Ipv4Address> hosts = collect(collector, Duration::from_millis(window_ms));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

    EXPECT_LE(hosts.size(), kMaxResponders) << step;
    EXPECT_LT(took, std::chrono::milliseconds(window_ms) + 1s) << step;
    std::set<Ipv4Address> distinct;
    out << step.substr(0, colon) << ' ' << took.count();
    for (const Ipv4Address& host : hosts) {
      EXPECT_TRUE(distinct.insert(host).second) << to_string(host) << " listed twice by " << step;
      EXPECT_TRUE(is_responder_source(host)) << to_string(host);
      out << ' ' << to_string(host);
    }
    out << '\n';
  }
  ASSERT_TRUE(out.flush()) << out_path;
}

// The longest window saturates instead of wrapping round to "now": the collector listens until
// its caller drops it, and then lets its socket go.
TEST_F(ResponderNetns, EndlessWindowLastsUntilDropped) {
  const char* names[] = {"mdns", "ssdp"};
  // The reactor opens its own descriptors on first use: not the collectors' to release.
  const asio::steady_timer reactor_started(threads_.io());
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    const int fds_before = testing::open_fd_count();
    auto strand = asio::make_strand(threads_.io());
    asio::co_spawn(strand, collector_named(names[i])(Duration::from_millis(UINT64_MAX)),
                   asio::bind_cancellation_slot(drops_[i].slot(), [ended = &ended_[i]](std::exception_ptr,
                                                                                       std::vector<Ipv4Address>) {
                     ended->set_value();
                   }));
    std::future<void> done = ended_[i].get_future();
    EXPECT_EQ(done.wait_for(500ms), std::future_status::timeout) << "the window ended on its own";
    asio::post(strand, [drop = &drops_[i]] { drop->emit(asio::cancellation_type::terminal); });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "the collector ignored the drop";
    EXPECT_EQ(testing::open_fd_count(), fds_before);
  }
}

}  // namespace
}  // namespace zelkor::tcp
