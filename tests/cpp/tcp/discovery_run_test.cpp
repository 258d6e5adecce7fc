// The whole run over scripted facilities: the neighbour table, the ICMP pre-filter, the mDNS and
// SSDP collectors and the local subnets are fakes that log each call beside each copy the run
// sends, and the Nth call can be made to fail the way the real piece fails, or the Nth event to
// cancel the token. Probes go to peers on loopback and are refused or answered at once; the run
// is driven on the test thread, so nothing depends on a clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/blocking_pool.hpp"
#include "support/loopback_peer.hpp"
#include "net/mac_address.hpp"
#include "tcp/arp_cache.hpp"
#include "tcp/discovery_run.hpp"

namespace zelkor::tcp {
namespace {

using Behaviour = testing::LoopbackPeer::Behaviour;
using RunResult = std::expected<std::vector<DeviceMatch>, ZelkorError>;

net::Ipv4Address ip(const char* text) { return *net::parse_ipv4_address(text); }

constexpr net::MacAddress kMac{0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
constexpr char kSubnet[] = "127.0.44.0/29";  // hosts .1 to .6

// Where each peer sits, and what finds it when every facility works: .2 is a heuristic host,
// .3 is in the neighbour table, .4 and .5 only the sweep reaches, and of those the pre-filter
// reports .5 alive. The responders are outside the subnet.
const std::map<std::string, std::string> kPeers{
    {"127.0.44.2", "A"},
    {"127.0.44.3", "B"},
    {"127.0.44.4", "C"},
    {"127.0.44.5", "D"},
    {"127.0.45.1", "E"},
    {"127.0.45.2", "F"},
};

enum class Fault {
  None,
  Fail,
  Cancel,
};

// The facilities of a run, scripted. Every call is logged by name and every copy sent by the run
// as "sent " and its label. With Fault::Fail the call numbered `at` (from 0) fails as
// the real piece fails (no hosts, no entries, no raw socket, the local-subnets error); with
// Fault::Cancel the event numbered `at` cancels the run's token. Otherwise it answers as scripted.
class ScriptedFacilities {
 public:
  std::vector<net::Ipv4Address> mdns_hosts{ip("127.0.45.1")};
  std::vector<net::Ipv4Address> ssdp_hosts{ip("127.0.45.2")};
  std::vector<std::string> local_subnets{kSubnet};
  std::vector<ArpEntry> neighbours{{ip("127.0.44.3"), kMac}};
  std::optional<std::vector<net::Ipv4Address>> alive{{ip("127.0.44.5")}};
  Fault fault = Fault::None;
  std::size_t at = 0;
  CancelFlag token;

  // What the run asked, and sent, in order.
  std::vector<std::string> events;
  std::vector<Duration> responder_windows;
  std::optional<std::uint8_t> subnet_prefix;
  std::vector<net::Ipv4Address> icmp_hosts;
  std::optional<Duration> icmp_wait;

  RunFacilities facilities() {
    return RunFacilities{
        .sweep = {.read_arp_cache = [this] { return enter("arp") ? std::vector<ArpEntry>{} : neighbours; },
                  .icmp_alive_hosts = [this](std::vector<net::Ipv4Address> hosts, Duration wait)
                      -> std::optional<std::vector<net::Ipv4Address>> {
                    // On a pool thread: the run waits for it, and the log is read after the run.
                    std::lock_guard lock(mutex_);
                    icmp_hosts = std::move(hosts);
                    icmp_wait = wait;
                    return enter_locked("icmp") ? std::nullopt : alive;
                  }},
        .mdns_discover_hosts = [this](Duration window) { return responders(this, "mdns", window); },
        .ssdp_discover_hosts = [this](Duration window) { return responders(this, "ssdp", window); },
        .list_local_subnets = [this](std::uint8_t max_prefix) -> std::expected<std::vector<std::string>, ZelkorError> {
          subnet_prefix = max_prefix;
          if (enter("local_subnets")) return std::unexpected(ZelkorError{ZelkorError::InvalidSubnet{"scripted failure"}});
          return local_subnets;
        },
    };
  }

  // The facilities' calls among the events.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::copy_if(events.begin(), events.end(), std::back_inserter(out), [](const auto& e) { return !e.starts_with("sent "); });
    return out;
  }

  void sent(const std::string& label) {
    std::lock_guard lock(mutex_);
    log_locked("sent " + label);
  }

  // Ready for another run with the same script.
  void clear() {
    events.clear();
    responder_windows.clear();
    subnet_prefix.reset();
    icmp_hosts.clear();
    icmp_wait.reset();
    calls_ = 0;
    token->store(false);
  }

 private:
  static asio::awaitable<std::vector<net::Ipv4Address>> responders(ScriptedFacilities* self, std::string name,
                                                                   Duration window) {
    self->responder_windows.push_back(window);
    if (self->enter(name)) co_return std::vector<net::Ipv4Address>{};
    co_return name == "mdns" ? self->mdns_hosts : self->ssdp_hosts;
  }

  // Logs the call; true when it is the one to fail.
  bool enter(const std::string& name) {
    std::lock_guard lock(mutex_);
    return enter_locked(name);
  }
  bool enter_locked(const std::string& name) {
    log_locked(name);
    return fault == Fault::Fail && calls_++ == at;
  }
  void log_locked(std::string event) {
    if (fault == Fault::Cancel && events.size() == at) token->store(true);
    events.push_back(std::move(event));
  }

  std::mutex mutex_;
  std::size_t calls_ = 0;
};

// "source:peer", or "sweep:peer" where the match has no source.
std::string label(const DeviceMatch& match) {
  const std::string host = match.address.substr(0, match.address.rfind(':'));
  const auto source = match.info.find("source");
  return (source == match.info.end() ? std::string("sweep") : source->second) + ":" +
         (kPeers.contains(host) ? kPeers.at(host) : host);
}

// The labels in order, except that those from `unordered_from` on are sorted: the chunked
// sweep's matches come in the order their probes completed.
std::vector<std::string> labels(const std::vector<DeviceMatch>& matches, std::size_t unordered_from = SIZE_MAX) {
  std::vector<std::string> out;
  for (const DeviceMatch& match : matches) out.push_back(label(match));
  std::sort(out.begin() + std::min(unordered_from, out.size()), out.end());
  return out;
}

class DiscoveryRunTest : public ::testing::Test {
 protected:
  DiscoveryRunTest() {
    for (const auto& [address, name] : kPeers) {
      peers_.push_back(std::make_unique<testing::LoopbackPeer>(Behaviour::AnswerAndClose, address, 0, port_));
      port_ = peers_.back()->port();
    }
    settings_.ports = {port_};
    settings_.use_mdns = true;
    settings_.use_ssdp = true;
    settings_.mdns_timeout_ms = 1234;
    settings_.ssdp_timeout_ms = 4321;
    settings_.connect_timeout_ms = 300;
    settings_.max_concurrent = 8;
    settings_.subnet_prefix = 29;
    settings_.cancellation_token = script_.token = make_cancel_flag();
  }

  // One run to its end on the test thread; the copies it sends are logged and kept.
  RunResult run(rt::BlockingPool& pool) {
    script_.clear();
    sent_.clear();
    const RunFacilities facilities = script_.facilities();
    const run::MatchSink sink([this](DeviceMatch match) {
      script_.sent(label(match));
      sent_.push_back(std::move(match));
    });
    std::optional<RunResult> outcome;
    asio::co_spawn(io_,
                   tcp_discover_future(run::RunContext{io_.get_executor(), &pool}, tcp_scan_options(settings_),
                                       sink, facilities),
                   [&outcome](std::exception_ptr error, RunResult result) {
                     if (error) std::rethrow_exception(error);
                     outcome = std::move(result);
                   });
    io_.run();
    io_.restart();
    return std::move(outcome).value();
  }
  RunResult run() { return run(pool_); }

  asio::io_context io_{1};
  rt::BlockingPool pool_{"zelkor-run-test", rt::kRuntimeStackSize};
  std::uint16_t port_ = 0;
  std::vector<std::unique_ptr<testing::LoopbackPeer>> peers_;
  TcpDiscovery settings_;
  ScriptedFacilities script_;
  std::vector<DeviceMatch> sent_;
};

using Texts = std::vector<std::string>;
const Texts kEveryPhase{"mdns", "ssdp", "local_subnets", "arp", "icmp"};

TEST_F(DiscoveryRunTest, PhasesRunInOrderAndEachPieceGetsWhatTheRunPasses) {
  const RunResult result = run();
  ASSERT_TRUE(result.has_value()) << error_to_string(result.error());
  EXPECT_EQ(script_.events, (Texts{"mdns", "sent mdns:E", "ssdp", "sent ssdp:F", "local_subnets", "arp",
                                   "sent arp_cache:B", "sent heuristic:A", "icmp", "sent sweep:D"}));
  EXPECT_EQ(labels(*result), (Texts{"mdns:E", "ssdp:F", "arp_cache:B", "heuristic:A", "sweep:D"}));
  EXPECT_EQ(result->at(2).info.at("mac"), "02:00:5e:10:20:30");

  EXPECT_EQ(script_.responder_windows, (std::vector<Duration>{Duration::from_millis(1234), Duration::from_millis(4321)}));
  EXPECT_EQ(script_.subnet_prefix, 29);
  // Asked about every host not probed yet; waits twice the connect timeout.
  EXPECT_EQ(script_.icmp_hosts, (std::vector<net::Ipv4Address>{ip("127.0.44.4"), ip("127.0.44.5"), ip("127.0.44.6")}));
  EXPECT_EQ(script_.icmp_wait, Duration::from_millis(600));
}

TEST_F(DiscoveryRunTest, ConfiguredSubnetsAreNotLookedUpAndAnAnsweringPreferredHostEndsTheRunAtOnce) {
  settings_.subnets = {kSubnet};
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(script_.calls(), (Texts{"mdns", "ssdp", "arp", "icmp"}));
  EXPECT_FALSE(script_.subnet_prefix.has_value());

  settings_.preferred_host = "127.0.44.4";
  const RunResult preferred = run();
  ASSERT_TRUE(preferred.has_value());
  EXPECT_EQ(script_.events, (Texts{"sent sweep:C"}));  // its match carries no source
  ASSERT_EQ(preferred->size(), 1u);
  EXPECT_EQ(preferred->front().info, (InfoMap{{"hostname", "127.0.44.4"}}));
}

// Each facility's call in a full run failing in turn, then none: a failing piece costs the run
// what that piece would have found, except the local subnets, whose error ends it.
TEST_F(DiscoveryRunTest, EachPieceFailingInTurn) {
  struct Row {
    Texts calls;
    bool fails;
    Texts sent;  // the chunked sweep's part sorted
  };
  const std::vector<Row> rows{
      {kEveryPhase, false, {"ssdp:F", "arp_cache:B", "heuristic:A", "sweep:D"}},
      {kEveryPhase, false, {"mdns:E", "arp_cache:B", "heuristic:A", "sweep:D"}},
      {{"mdns", "ssdp", "local_subnets"}, true, {"mdns:E", "ssdp:F"}},
      {kEveryPhase, false, {"mdns:E", "ssdp:F", "heuristic:A", "sweep:D"}},  // .3 is then not probed first
      {kEveryPhase, false, {"mdns:E", "ssdp:F", "arp_cache:B", "heuristic:A", "sweep:C", "sweep:D"}},
      {kEveryPhase, false, {"mdns:E", "ssdp:F", "arp_cache:B", "heuristic:A", "sweep:D"}},
  };
  script_.fault = Fault::Fail;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    script_.at = n;
    const RunResult result = run();
    EXPECT_EQ(script_.calls(), rows[n].calls);
    EXPECT_EQ(labels(sent_, 4), rows[n].sent);
    ASSERT_EQ(result.has_value(), !rows[n].fails);
    if (result) {
      EXPECT_EQ(labels(*result, 4), rows[n].sent);
    } else {
      EXPECT_EQ(error_to_string(result.error()), "invalid subnet: scripted failure");
    }
  }
}

// The token set at each event of a full run in turn. The run goes on to the next point where
// it looks: the responder phases and the local subnets are none, the neighbour table is read
// before the first, and the batches start no probe once it is set. So a cancel before the
// "arp_cache" batch still lets the table be read, and from there on the run stops at once.
TEST_F(DiscoveryRunTest, CancellingAtEachEventInTurn) {
  const Texts full{"mdns", "sent mdns:E", "ssdp", "sent ssdp:F", "local_subnets", "arp",
                   "sent arp_cache:B", "sent heuristic:A", "icmp", "sent sweep:D"};
  const std::size_t table_read = 5;
  script_.fault = Fault::Cancel;
  for (std::size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE("cancelled at " + full[n]);
    script_.at = n;
    const RunResult result = run();
    ASSERT_TRUE(result.has_value());
    const Texts expected(full.begin(), full.begin() + std::max(n, table_read) + 1);
    EXPECT_EQ(script_.events, expected);
    Texts found;
    for (const std::string& event : expected) {
      if (event.starts_with("sent ")) found.push_back(event.substr(5));
    }
    EXPECT_EQ(labels(*result), found);
  }
}

// What the pre-filter says decides what the sweep probes after the priority batches.
TEST_F(DiscoveryRunTest, ThePrefilterPresentOrAbsent) {
  struct Row {
    const char* name;
    std::optional<std::vector<net::Ipv4Address>> alive;
    Texts swept;  // sorted
  };
  const std::vector<Row> rows{
      {"these hosts answered", std::vector<net::Ipv4Address>{ip("127.0.44.5")}, {"sweep:D"}},
      {"only hosts that answered are probed", std::vector<net::Ipv4Address>{ip("127.0.44.6")}, {}},
      {"nobody answered", std::vector<net::Ipv4Address>{}, {}},
      {"no raw socket: every remaining target", std::nullopt, {"sweep:C", "sweep:D"}},
  };
  settings_.use_mdns = settings_.use_ssdp = false;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script_.alive = row.alive;
    const RunResult result = run();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(script_.calls(), (Texts{"local_subnets", "arp", "icmp"}));
    Texts expected{"arp_cache:B", "heuristic:A"};
    expected.insert(expected.end(), row.swept.begin(), row.swept.end());
    EXPECT_EQ(labels(*result, 2), expected);
  }
}

// The pre-filter asks only IPv4 hosts. Whatever it answers, the IPv6 subnets are swept in chunks
// after the IPv4 part of the run, even when given first; a token set meanwhile stops them.
TEST_F(DiscoveryRunTest, Ipv6SubnetsAreSweptWhateverThePrefilterSays) {
  const testing::LoopbackPeer v6(Behaviour::AnswerAndClose, "::1", 0, port_);
  struct Row {
    const char* name;
    std::optional<std::vector<net::Ipv4Address>> alive;
    Texts found;
    std::size_t unordered_from;
  };
  const std::vector<Row> rows{
      {"these hosts answered",
       std::vector<net::Ipv4Address>{ip("127.0.44.5")},
       {"arp_cache:B", "heuristic:A", "sweep:D", "sweep:[::1]"},
       SIZE_MAX},
      {"nobody answered", std::vector<net::Ipv4Address>{}, {"arp_cache:B", "heuristic:A", "sweep:[::1]"}, SIZE_MAX},
      {"no raw socket: every remaining target",
       std::nullopt,
       {"arp_cache:B", "heuristic:A", "sweep:C", "sweep:D", "sweep:[::1]"},
       2},
  };
  settings_.use_mdns = settings_.use_ssdp = false;
  settings_.subnets = {"::1/128", kSubnet};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script_.alive = row.alive;
    const RunResult result = run();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(script_.calls(), (Texts{"arp", "icmp"}));
    EXPECT_EQ(script_.icmp_hosts, (std::vector<net::Ipv4Address>{ip("127.0.44.4"), ip("127.0.44.5"), ip("127.0.44.6")}));
    EXPECT_EQ(labels(*result, row.unordered_from), row.found);
    EXPECT_EQ(labels(sent_, row.unordered_from), row.found);
    for (const DeviceMatch& match : *result) {
      if (match.address.starts_with("[")) {
        EXPECT_TRUE(match.info.empty());
      }
    }
  }

  script_.alive = std::vector<net::Ipv4Address>{ip("127.0.44.5")};
  script_.fault = Fault::Cancel;
  script_.at = 4;  // the alive batch's match is sent
  const RunResult cancelled = run();
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(script_.events, (Texts{"arp", "sent arp_cache:B", "sent heuristic:A", "icmp", "sent sweep:D"}));
  EXPECT_EQ(labels(*cancelled), (Texts{"arp_cache:B", "heuristic:A", "sweep:D"}));
}

TEST_F(DiscoveryRunTest, APrefilterJobThatCannotStartCountsAsNoPrefilter) {
  // No thread can be made with this stack, so the pool cannot run the job.
  rt::BlockingPool no_threads("zelkor-no-threads", std::size_t{1} << 46);
  // The responders' host probes resolve on the pool too: left out here.
  settings_.use_mdns = settings_.use_ssdp = false;
  const RunResult result = run(no_threads);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(script_.calls(), (Texts{"local_subnets", "arp"}));
  EXPECT_EQ(labels(*result, 2), (Texts{"arp_cache:B", "heuristic:A", "sweep:C", "sweep:D"}));
}

}  // namespace
}  // namespace zelkor::tcp
