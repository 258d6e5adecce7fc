// The endpoint probe against real peers on loopback.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>

#include "support/loopback_peer.hpp"
#include "tcp/endpoint_probe.hpp"
#include "support/io_threads.hpp"

namespace zelkor::tcp {
namespace {

using namespace std::chrono_literals;
using Behaviour = testing::LoopbackPeer::Behaviour;

class EndpointProbeTest : public ::testing::Test {
 public:

  std::optional<DeviceMatch> probe(EndpointProbe settings, net::SweepTarget target,
                                   std::optional<std::string> host = std::nullopt) {
    return asio::co_spawn(asio::make_strand(io_), probe_tcp_endpoint(std::move(settings), target, std::move(host)),
                          asio::use_future)
        .get();
  }

  static EndpointProbe settings(std::optional<std::string> command, std::uint64_t connect_ms = 200,
                                std::uint64_t io_ms = 300) {
    EndpointProbe p;
    p.connect_timeout = Duration::from_millis(connect_ms);
    p.io_timeout = Duration::from_millis(io_ms);
    if (command) p.probe_command = std::make_shared<const Bytes>(command->begin(), command->end());
    return p;
  }

  testing::IoThreads threads_{2};
  asio::io_context& io_ = threads_.io();
};

enum class Command {
  None,
  Ping,
  Empty,
};
// A reset may reach the prober before it reads the connection's pending error: either outcome.
enum class Outcome {
  NoMatch,
  MatchWithoutResponse,
  MatchOk,
  MatchCapped,
  MatchWithoutResponseOrNone,
};

struct PeerCase {
  const char* name;
  Behaviour behaviour;
  Command command;
  Outcome outcome;
};

class PeerBehaviourTest : public EndpointProbeTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PeerBehaviourTest, GivesTheExpectedOutcome) {
  const PeerCase& c = GetParam();
  testing::LoopbackPeer peer(c.behaviour, "127.0.0.3");
  std::optional<std::string> command;
  if (c.command == Command::Ping) command = "PING\n";
  if (c.command == Command::Empty) command = "";
  const auto match = probe(settings(command), peer.target());
  switch (c.outcome) {
    case Outcome::NoMatch:
      EXPECT_FALSE(match.has_value());
      break;
    case Outcome::MatchWithoutResponse:
      ASSERT_TRUE(match.has_value());
      EXPECT_FALSE(match->response.has_value());
      EXPECT_TRUE(match->info.empty());
      EXPECT_EQ(match->transport, Transport::Tcp);
      EXPECT_EQ(match->address, "127.0.0.3:" + std::to_string(peer.port()));
      break;
    case Outcome::MatchOk:
      ASSERT_TRUE(match.has_value());
      EXPECT_EQ(match->response, (Bytes{'O', 'K'}));
      break;
    case Outcome::MatchWithoutResponseOrNone:
      if (match) {
        EXPECT_FALSE(match->response.has_value());
      }
      break;
    case Outcome::MatchCapped:
      ASSERT_TRUE(match.has_value());
      EXPECT_EQ(match->response->size(), kMaxResponseBytes);
      break;
  }
  if (c.behaviour == Behaviour::AnswerAndClose && c.command != Command::None) {
    EXPECT_EQ(peer.received(), c.command == Command::Ping ? "PING\n" : "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerBehaviourTest,
    ::testing::Values(
        PeerCase{"answers_and_closes_no_command", Behaviour::AnswerAndClose, Command::None, Outcome::MatchWithoutResponse},
        PeerCase{"answers_and_closes_command", Behaviour::AnswerAndClose, Command::Ping, Outcome::MatchOk},
        PeerCase{"answers_and_closes_empty_command", Behaviour::AnswerAndClose, Command::Empty, Outcome::MatchOk},
        PeerCase{"stays_open_no_command", Behaviour::AnswerAndStayOpen, Command::None, Outcome::MatchWithoutResponse},
        PeerCase{"stays_open_command", Behaviour::AnswerAndStayOpen, Command::Ping, Outcome::NoMatch},
        PeerCase{"stays_open_empty_command", Behaviour::AnswerAndStayOpen, Command::Empty, Outcome::NoMatch},
        PeerCase{"silent_no_command", Behaviour::Silent, Command::None, Outcome::MatchWithoutResponse},
        PeerCase{"silent_command", Behaviour::Silent, Command::Ping, Outcome::NoMatch},
        PeerCase{"silent_empty_command", Behaviour::Silent, Command::Empty, Outcome::NoMatch},
        PeerCase{"closes_empty_no_command", Behaviour::CloseEmpty, Command::None, Outcome::MatchWithoutResponse},
        PeerCase{"closes_empty_command", Behaviour::CloseEmpty, Command::Ping, Outcome::NoMatch},
        PeerCase{"closes_empty_empty_command", Behaviour::CloseEmpty, Command::Empty, Outcome::NoMatch},
        PeerCase{"resets_no_command", Behaviour::Reset, Command::None, Outcome::MatchWithoutResponseOrNone},
        PeerCase{"resets_command", Behaviour::Reset, Command::Ping, Outcome::NoMatch},
        PeerCase{"resets_empty_command", Behaviour::Reset, Command::Empty, Outcome::NoMatch},
        PeerCase{"streams_no_command", Behaviour::StreamForever, Command::None, Outcome::MatchWithoutResponse},
        PeerCase{"streams_command", Behaviour::StreamForever, Command::Ping, Outcome::MatchCapped},
        PeerCase{"streams_empty_command", Behaviour::StreamForever, Command::Empty, Outcome::MatchCapped},
        PeerCase{"never_accepts_no_command", Behaviour::NeverAccept, Command::None, Outcome::NoMatch},
        PeerCase{"never_accepts_command", Behaviour::NeverAccept, Command::Ping, Outcome::NoMatch},
        PeerCase{"never_accepts_empty_command", Behaviour::NeverAccept, Command::Empty, Outcome::NoMatch}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndpointProbeTest, ResponseFilter) {
  struct Case {
    std::optional<std::string> filter;
    bool matches;
  };
  const Case cases[] = {{"OK", true}, {"K", true}, {"O", true}, {"OKK", false}, {"", false}, {"NO", false}};
  testing::LoopbackPeer peer(Behaviour::AnswerAndClose);
  for (const Case& c : cases) {
    EndpointProbe p = settings("PING\n");
    p.response_filter = std::make_shared<const Bytes>(c.filter->begin(), c.filter->end());
    EXPECT_EQ(probe(p, peer.target()).has_value(), c.matches) << *c.filter;
  }
  // Without a command the filter is not consulted.
  EndpointProbe connect_only = settings(std::nullopt);
  connect_only.response_filter = std::make_shared<const Bytes>();
  EXPECT_TRUE(probe(connect_only, peer.target()).has_value());
}

TEST_F(EndpointProbeTest, HostTextBecomesHostnameInfo) {
  testing::LoopbackPeer peer(Behaviour::AnswerAndClose);
  const auto match = probe(settings(std::nullopt), peer.target(), "localhost");
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->info, (InfoMap{{"hostname", "localhost"}}));
}

TEST_F(EndpointProbeTest, ClosedPortIsRefusedAtOnceAndSilentAddressTimesOut) {
  std::uint16_t closed_port;
  {
    testing::LoopbackPeer gone(Behaviour::CloseEmpty, "127.0.0.4");
    closed_port = gone.port();
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe(settings(std::nullopt, 5000), net::SweepTarget(*net::parse_ipv4_address("127.0.0.4"), closed_port)));
  // Bounds with a loaded machine's slack, far from the 5 s a refusal must not wait for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);

  testing::LoopbackPeer full(Behaviour::NeverAccept);
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe(settings(std::nullopt, 150), full.target()));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 3s);  // the kernel alone would retry its SYNs for minutes
}

TEST_F(EndpointProbeTest, IoTimeoutCountsFromTheConnection) {
  // A reply that ends 150 ms after the connection counts within 2 s, not within 100 ms.
  testing::LoopbackPeer peer(Behaviour::HoldThenClose, "127.0.0.1", 150);
  EXPECT_FALSE(probe(settings("", 200, 100), peer.target()));
  EXPECT_TRUE(probe(settings("", 200, 2000), peer.target()));
}

TEST_F(EndpointProbeTest, ZeroLingerResetsTheConnection) {
  testing::LoopbackPeer peer(Behaviour::Silent);
  EndpointProbe p = settings(std::nullopt);
  p.tcp_linger = Duration::from_seconds(0);
  ASSERT_TRUE(probe(p, peer.target()).has_value());
  for (int i = 0; i < 1000 && !peer.saw_reset(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(peer.saw_reset());
}

TEST_F(EndpointProbeTest, Ipv6LoopbackAddressText) {
  testing::LoopbackPeer peer(Behaviour::AnswerAndClose, "::1");
  const auto match = probe(settings(std::nullopt), peer.target());
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->address, "[::1]:" + std::to_string(peer.port()));
}

// The interpreter ignores SIGPIPE; users' processes may not. The child side runs in a fresh
// process of this binary (fork from a threaded test process could hang on a held lock), with
// the default action, and writes a large command to a peer that resets the connection.
TEST(EndpointProbeSignals, ChildSide) {
  const char* port = std::getenv("ZELKOR_SIGPIPE_CHILD_PORT");
  if (port == nullptr) GTEST_SKIP() << "runs only as the child of WritingToAClosedPeerRaisesNoSigpipe";
  ::signal(SIGPIPE, SIG_DFL);
  asio::io_context io;
  EndpointProbe p;
  p.connect_timeout = Duration::from_millis(500);
  p.io_timeout = Duration::from_millis(2000);
  p.probe_command = std::make_shared<const Bytes>(8 << 20, std::uint8_t{'x'});
  const net::SweepTarget target(*net::parse_ipv4_address("127.0.0.1"), static_cast<std::uint16_t>(std::atoi(port)));
  auto done = asio::co_spawn(asio::make_strand(io), probe_tcp_endpoint(p, target, std::nullopt), asio::use_future);
  io.run();
  EXPECT_FALSE(done.get().has_value());
}

TEST(EndpointProbeSignals, WritingToAClosedPeerRaisesNoSigpipe) {
  testing::LoopbackPeer peer(Behaviour::Reset);
  const std::string port = "ZELKOR_SIGPIPE_CHILD_PORT=" + std::to_string(peer.port());
  std::string filter = "--gtest_filter=EndpointProbeSignals.ChildSide";
  char* argv[] = {const_cast<char*>("zelkor_cpp_tests"), filter.data(), nullptr};
  char* envp[] = {const_cast<char*>(port.c_str()), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MakeTcpMatch, EmptyReplyIsAbsentAndMappedAddressStaysDotted) {
  const net::SweepTarget mapped(*net::parse_ipv6_address("::ffff:192.0.2.7"), 80);
  const DeviceMatch match = make_tcp_match(mapped, {}, std::nullopt);
  EXPECT_EQ(match.address, "[::ffff:192.0.2.7]:80");
  EXPECT_FALSE(match.response.has_value());
}

}  // namespace
}  // namespace zelkor::tcp
