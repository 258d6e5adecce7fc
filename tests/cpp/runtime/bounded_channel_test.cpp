#include "runtime/bounded_channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zelkor::rt {
namespace {

using Channel = BoundedChannel<int>;

TEST(RuntimeBoundedChannel, AFullChannelHoldsTheSenderUntilAValueIsTaken) {
  auto [sender, receiver] = Channel::open(2);
  ASSERT_TRUE(sender.send(1));
  ASSERT_TRUE(sender.send(2));
  std::atomic<bool> third_sent{false};
  std::thread producer([&, s = std::move(sender)]() mutable {
    third_sent = s.send(3);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(third_sent);
  EXPECT_EQ(receiver.receive(), 1);
  producer.join();
  EXPECT_TRUE(third_sent);
  // The producer's end is gone: what is left is still received, then the channel ends.
  EXPECT_EQ(receiver.receive(), 2);
  EXPECT_EQ(receiver.receive(), 3);
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(RuntimeBoundedChannel, DroppingTheReceiverFailsAWaitingSendAndEveryLaterOne) {
  auto [sender, receiver] = Channel::open(1);
  ASSERT_TRUE(sender.send(1));
  std::optional<Channel::Receiver> held(std::move(receiver));
  std::thread dropper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.reset();
  });
  EXPECT_FALSE(sender.send(2));
  dropper.join();
  EXPECT_FALSE(sender.send(3));
}

TEST(RuntimeBoundedChannel, AReceiverWaitsForTheCloseOfAnEmptyChannel) {
  auto [sender, receiver] = Channel::open(4);
  std::thread closer([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    s.close();
  });
  EXPECT_EQ(receiver.receive(), std::nullopt);
  closer.join();
}

TEST(RuntimeBoundedChannel, AReceiveWithADeadlineTellsATimeOutFromTheClose) {
  using namespace std::chrono_literals;
  auto [sender, receiver] = Channel::open(4);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver.receive_until(start + 30ms), std::unexpected(ChannelEmpty::TimedOut));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  // A send from another thread ends the wait before its deadline.
  std::thread producer([&] {
    std::this_thread::sleep_for(20ms);
    sender.send(7);
  });
  EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::now() + 10s), 7);
  producer.join();
  ASSERT_TRUE(sender.send(8));
  sender.close();
  // What was queued before the close still comes, even with a deadline already past.
  EXPECT_EQ(receiver.receive_until(start), 8);
  EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::now() + 10s), std::unexpected(ChannelEmpty::Closed));
}

TEST(RuntimeBoundedChannel, CapacityZeroIsRefused) { EXPECT_THROW(Channel::open(0), Panic); }

}  // namespace
}  // namespace zelkor::rt
