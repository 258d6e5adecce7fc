// The hotplug pump, its watch thread and the watch loop, fed by a world of the test's own: a
// sysfs whose devices the test plugs and unplugs, and a feed that gives the notices the kernel
// would give (or loses them, or fails). No socket unless a test says so, no real uevent ever.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "support/test_process.hpp"
#include "usb/discovery_run.hpp"
#include "usb/hotplug_pump.hpp"
#include "usb/hotplug_source.hpp"
#include "usb/system_hotplug.hpp"
#include "usb/usb_match.hpp"
#include "usb/usb_watch.hpp"

namespace zelkor::usb {
namespace {

using namespace std::chrono_literals;
using Kind = run::WatchStep::Kind;

UsbDeviceInfo device(std::uint32_t busnum, std::uint32_t devnum, std::uint16_t vendor,
                     std::optional<std::string> serial = std::nullopt) {
  UsbDeviceInfo info;
  info.registry_id = platform::usb_registry_id(busnum, devnum);
  info.vendor_id = vendor;
  info.product_id = 0x0001;
  info.device_class = 0;
  info.serial_number = std::move(serial);
  return info;
}

class World {
 public:
  // Plugs or unplugs a device in the world's sysfs; `told` queues the kernel's notice of it.
  void plug(const std::string& devpath, const UsbDeviceInfo& info, bool told = true) {
    std::lock_guard lock(state_->mutex);
    state_->devices.insert_or_assign(devpath, info);
    if (told) push(HotplugNotice{HotplugNotice::Kind::Added, devpath, 0});
  }
  void unplug(const std::string& devpath, bool told = true) {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t id = state_->devices.at(devpath).registry_id;
    state_->devices.erase(devpath);
    if (told) push(HotplugNotice{HotplugNotice::Kind::Removed, {}, id});
  }
  void tell(HotplugNotice notice) {
    std::lock_guard lock(state_->mutex);
    push(std::move(notice));
  }
  void fail(int error) {
    std::lock_guard lock(state_->mutex);
    state_->notices.emplace_back(platform::fail(error));
    state_->changed.notify_all();
  }
  void fail_listings(int count) {
    std::lock_guard lock(state_->mutex);
    state_->listing_failures = count;
  }
  // The next `count` probes fail with EMFILE, as for want of descriptors.
  void fail_probes(int count) {
    std::lock_guard lock(state_->mutex);
    state_->probe_failures = count;
  }
  int notices_taken() const {
    std::lock_guard lock(state_->mutex);
    return state_->taken;
  }

  std::unique_ptr<HotplugFeed> feed() const { return std::make_unique<Feed>(state_); }

  HotplugDevices devices() const {
    return {[state = state_](std::string_view devpath) -> platform::SystemResult<std::optional<UsbDeviceInfo>> {
              std::lock_guard lock(state->mutex);
              if (state->probe_failures > 0) {
                --state->probe_failures;
                return platform::fail(EMFILE);
              }
              const auto found = state->devices.find(std::string(devpath));
              if (found == state->devices.end()) return std::optional<UsbDeviceInfo>();
              return found->second;
            },
            [state = state_]() -> platform::SystemResult<std::vector<UsbDeviceInfo>> {
              std::lock_guard lock(state->mutex);
              if (state->listing_failures > 0) {
                --state->listing_failures;
                return platform::fail(EIO);
              }
              std::vector<UsbDeviceInfo> listed;
              for (const auto& [devpath, info] : state->devices) listed.push_back(info);
              return listed;
            }};
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, UsbDeviceInfo> devices;  // listed in devpath order, as sysfs is
    std::deque<platform::SystemResult<HotplugNotice>> notices;
    int listing_failures = 0;
    int probe_failures = 0;
    int taken = 0;
    bool woken = false;
  };

  class Feed final : public HotplugFeed {
   public:
    explicit Feed(std::shared_ptr<State> state) : state_(std::move(state)) {}
    platform::SystemResult<HotplugNotice> next(std::chrono::milliseconds timeout) override {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait_for(lock, timeout, [&] { return state_->woken || !state_->notices.empty(); });
      if (state_->woken) return HotplugNotice{HotplugNotice::Kind::Woken, {}, 0};
      if (state_->notices.empty()) return HotplugNotice{};
      auto notice = std::move(state_->notices.front());
      state_->notices.pop_front();
      ++state_->taken;
      return notice;
    }
    void wake() const noexcept override {
      std::lock_guard lock(state_->mutex);
      state_->woken = true;
      state_->changed.notify_all();
    }

   private:
    std::shared_ptr<State> state_;
  };

  void push(HotplugNotice notice) {
    state_->notices.emplace_back(std::move(notice));
    state_->changed.notify_all();
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

UsbWatch start_watch(const World& world, UsbDeviceFilter filter = {}, CancelFlag token = make_cancel_flag()) {
  auto watch = UsbWatch::start(std::move(filter), std::move(token), world.feed(), world.devices());
  if (!watch) throw std::system_error(watch.error());
  return std::move(*watch);
}

// The next step that reports something; an idle step after 5 s.
std::expected<run::WatchStep, ZelkorError> next_report(UsbWatch& watch) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    auto step = watch.next();
    if (!step || step->kind != Kind::Idle || std::chrono::steady_clock::now() > deadline) return step;
  }
}

struct Report {
  Kind kind;
  DeviceMatch match;
  friend bool operator==(const Report&, const Report&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Report& report) {
    return out << (report.kind == Kind::Added     ? "added "
                   : report.kind == Kind::Removed ? "removed "
                                                  : "other ")
               << report.match.address;
  }
};

Report added(const UsbDeviceInfo& info) { return {Kind::Added, device_match_from_usb_info(info)}; }
Report removed(const UsbDeviceInfo& info) { return {Kind::Removed, device_match_from_usb_info(info)}; }

// The next `count` reports.
std::vector<Report> reports(UsbWatch& watch, std::size_t count) {
  std::vector<Report> got;
  while (got.size() < count) {
    auto step = next_report(watch);
    if (!step || step->kind == Kind::Idle || step->kind == Kind::Ended) break;
    got.push_back({step->kind, std::move(step->match)});
  }
  return got;
}

// The reports up to and including the arrival of `sentinel`, which the test plugs last: anything
// reported that should not be comes before it.
std::vector<Report> reports_until(UsbWatch& watch, const UsbDeviceInfo& sentinel) {
  const Report last = added(sentinel);
  std::vector<Report> reports;
  while (reports.size() < 20) {
    auto step = next_report(watch);
    if (!step || step->kind == Kind::Idle || step->kind == Kind::Ended) break;
    reports.push_back({step->kind, std::move(step->match)});
    if (reports.back() == last) break;
  }
  return reports;
}

// Threads without a name, as the watch thread is: the runtimes' threads come and go by
// themselves (idle pool threads end) and have names of their own.
int unnamed_thread_count() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.empty()) ++count;
  }
  return count;
}

// A joined thread may still be listed for a moment while the kernel finishes its exit.
int unnamed_thread_count_settled_at(int expected) {
  for (int i = 0; i < 100 && unnamed_thread_count() != expected; ++i) std::this_thread::sleep_for(10ms);
  return unnamed_thread_count();
}

constexpr std::uint16_t kWanted = 0x1234;
constexpr std::uint16_t kOther = 0x9999;

TEST(UsbHotplug, ReportsArrivalsAndRemovalsOfMatchingDevicesInKernelOrder) {
  World world;
  const auto a = device(1, 2, kWanted, "A");
  const auto b = device(1, 3, kOther);
  world.plug("/devices/usb1/1-1", a, false);
  world.plug("/devices/usb1/1-2", b, false);
  UsbWatch watch = start_watch(world, {.vid = kWanted});
  EXPECT_EQ(watch.take_initial_devices(), std::vector{device_match_from_usb_info(a)});

  // A probe reads sysfs as it is then, so a device is left plugged until its arrival is seen.
  const auto c = device(1, 4, kWanted);
  const auto d = device(1, 5, kOther);
  world.plug("/devices/usb1/1-3", c);
  world.plug("/devices/usb1/1-4", d);
  world.unplug("/devices/usb1/1-2");
  world.unplug("/devices/usb1/1-1");
  EXPECT_EQ(reports(watch, 2), (std::vector{added(c), removed(a)}));

  const auto sentinel = device(1, 6, kWanted, "end");
  world.unplug("/devices/usb1/1-4");
  world.tell({HotplugNotice::Kind::Removed, {}, platform::usb_registry_id(7, 7)});
  world.unplug("/devices/usb1/1-3");
  world.plug("/devices/usb1/1-5", sentinel);
  EXPECT_EQ(reports_until(watch, sentinel), (std::vector{removed(c), added(sentinel)}));
}

TEST(UsbHotplug, AReplugThatReusesAnIdIsARemovalThenAnArrival) {
  World world;
  const auto before = device(1, 2, kWanted, "old");
  const auto after = device(1, 2, kWanted, "new");
  const auto sentinel = device(1, 6, kWanted, "end");
  world.plug("/devices/usb1/1-1", before, false);
  UsbWatch watch = start_watch(world);
  EXPECT_EQ(watch.take_initial_devices().size(), 1u);
  // Both notices wait together; arrival first would drop the arrival as a duplicate and then
  // report the device that is present as removed.
  world.unplug("/devices/usb1/1-1");
  world.plug("/devices/usb1/1-1", after);
  world.plug("/devices/usb1/1-5", sentinel);
  EXPECT_EQ(reports_until(watch, sentinel), (std::vector{removed(before), added(after), added(sentinel)}));
}

TEST(UsbHotplug, ADeviceSeenByTheListingAndItsNoticeIsReportedOnce) {
  World world;
  const auto during = device(1, 2, kWanted);
  const auto sentinel = device(1, 6, kWanted, "end");
  // Arrived after the feed was opened and before the listing: both see it.
  world.plug("/devices/usb1/1-1", during);
  UsbWatch watch = start_watch(world);
  EXPECT_EQ(watch.take_initial_devices(), std::vector{device_match_from_usb_info(during)});
  world.plug("/devices/usb1/1-5", sentinel);
  EXPECT_EQ(reports_until(watch, sentinel), std::vector{added(sentinel)});
}

TEST(UsbHotplug, AnArrivalThatCannotBeProbedIsNotReportedNorIsItsRemoval) {
  World world;
  const auto sentinel = device(1, 6, kWanted, "end");
  UsbWatch watch = start_watch(world);
  // Gone before its probe: the directory no longer exists.
  world.tell({HotplugNotice::Kind::Added, "/devices/usb1/1-9", 0});
  world.tell({HotplugNotice::Kind::Removed, {}, platform::usb_registry_id(1, 9)});
  world.plug("/devices/usb1/1-5", sentinel);
  EXPECT_EQ(reports_until(watch, sentinel), std::vector{added(sentinel)});
}

TEST(UsbHotplug, LostNoticesAreMadeGoodByARescanOfWhatIsPresent) {
  World world;
  const auto a = device(1, 2, kWanted, "A");
  const auto b = device(1, 3, kWanted, "B");
  const auto filtered = device(1, 9, kOther);
  world.plug("/devices/usb1/1-1", a, false);
  world.plug("/devices/usb1/1-2", b, false);
  world.plug("/devices/usb1/1-8", filtered, false);
  UsbWatch watch = start_watch(world, {.vid = kWanted});
  EXPECT_EQ(watch.take_initial_devices().size(), 2u);

  // What the kernel dropped: B left, another device took A's id, C arrived, the filtered one left.
  const auto replaced = device(1, 2, kWanted, "A2");
  const auto c = device(1, 4, kWanted, "C");
  world.unplug("/devices/usb1/1-2", false);
  world.plug("/devices/usb1/1-1", replaced, false);
  world.plug("/devices/usb1/1-3", c, false);
  world.unplug("/devices/usb1/1-8", false);
  world.tell({HotplugNotice::Kind::Lost, {}, 0});
  EXPECT_EQ(reports(watch, 4), (std::vector{removed(a), removed(b), added(replaced), added(c)}));
  // Notices go on as usual after the rescan.
  world.unplug("/devices/usb1/1-3");
  const auto sentinel = device(1, 6, kWanted, "end");
  world.plug("/devices/usb1/1-5", sentinel);
  EXPECT_EQ(reports_until(watch, sentinel), (std::vector{removed(c), added(sentinel)}));

  // A rescan whose listing fails is tried again until one succeeds.
  world.fail_listings(2);
  const auto d = device(1, 7, kWanted, "D");
  world.plug("/devices/usb1/1-6", d, false);
  world.tell({HotplugNotice::Kind::Lost, {}, 0});
  EXPECT_EQ(reports_until(watch, d), std::vector{added(d)});
}

TEST(UsbHotplug, AFailedInitialListingIsTriedAgainAndWhatItFindsArrives) {
  World world;
  const auto a = device(1, 2, kWanted, "A");
  const auto filtered = device(1, 3, kOther);
  const auto b = device(1, 4, kWanted, "B");
  world.plug("/devices/usb1/1-1", a, false);
  world.plug("/devices/usb1/1-2", filtered, false);
  // The listing at the start and the next two fail. B's notice waits for the watch thread, so
  // B arrives at its first wait, before the listing that at last succeeds finds A (and B again).
  world.fail_listings(3);
  world.plug("/devices/usb1/1-3", b);
  UsbWatch watch = start_watch(world, {.vid = kWanted});
  EXPECT_TRUE(watch.take_initial_devices().empty());
  EXPECT_EQ(reports(watch, 2), (std::vector{added(b), added(a)}));
  const auto sentinel = device(1, 6, kWanted, "end");
  world.plug("/devices/usb1/1-5", sentinel);
  EXPECT_EQ(reports_until(watch, sentinel), std::vector{added(sentinel)});
}

TEST(UsbHotplug, AnArrivalNotReadForWantOfDescriptorsIsFoundByARescan) {
  World world;
  const auto a = device(1, 2, kWanted, "A");
  UsbWatch watch = start_watch(world);
  // The probe of its notice fails, and so does the first listing after it.
  world.fail_probes(1);
  world.fail_listings(1);
  world.plug("/devices/usb1/1-1", a);
  EXPECT_EQ(reports(watch, 1), std::vector{added(a)});
  const auto sentinel = device(1, 6, kWanted, "end");
  world.plug("/devices/usb1/1-5", sentinel);
  EXPECT_EQ(reports_until(watch, sentinel), std::vector{added(sentinel)});
}

TEST(UsbHotplug, AFailingFeedEndsTheWatchWithAnErrorAfterTheEventsBeforeIt) {
  World world;
  const auto c = device(1, 4, kWanted);
  UsbWatch watch = start_watch(world);
  world.plug("/devices/usb1/1-3", c);
  world.fail(ENOMEM);
  auto first = next_report(watch);
  ASSERT_TRUE(first);
  EXPECT_EQ((Report{first->kind, first->match}), added(c));
  auto failed = next_report(watch);
  ASSERT_FALSE(failed);
  EXPECT_EQ(error_to_string(failed.error()), "failed to receive hotplug events (error 0x0000000c)");
}

TEST(UsbHotplug, ASetTokenEndsTheWatchThreadWithinOneWait) {
  World world;
  const auto a = device(1, 2, kWanted);
  world.plug("/devices/usb1/1-1", a, false);
  const CancelFlag token = make_cancel_flag();
  UsbWatch watch = start_watch(world, {}, token);
  std::this_thread::sleep_for(50ms);
  const auto cancelled_at = std::chrono::steady_clock::now();
  token->store(true);
  auto step = next_report(watch);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->kind, Kind::Ended);
  // One wait of 100 ms, with the slack of a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);

  // Set before the start: the initial devices are still there, then the end.
  UsbWatch set_before = start_watch(world, {}, token);
  EXPECT_EQ(set_before.take_initial_devices(), std::vector{device_match_from_usb_info(a)});
  step = next_report(set_before);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->kind, Kind::Ended);
}

TEST(UsbHotplug, AReceiverGoneWhileThePumpWaitsOnAFullChannelEndsThePump) {
  World world;
  for (std::uint32_t i = 1; i <= kHotplugEventCapacity + 6; ++i) {
    world.plug("/devices/usb1/1-" + std::to_string(i), device(1, i, kWanted));
  }
  HotplugSource watch(world.feed(), world.devices(), {});
  auto [sender, receiver] = HotplugChannel::open(kHotplugEventCapacity);
  std::optional<HotplugChannel::Receiver> held(std::move(receiver));
  std::atomic<bool> returned{false};
  platform::SystemResult<void> outcome;
  std::thread pump([&] {
    outcome = usb_hotplug_pump(watch, sender, make_cancel_flag());
    returned = true;
  });
  // 64 sent, the 65th taken from the feed and waiting for room, nothing more read meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (world.notices_taken() < static_cast<int>(kHotplugEventCapacity) + 1 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(world.notices_taken(), static_cast<int>(kHotplugEventCapacity) + 1);
  EXPECT_FALSE(returned);
  // The oldest event is still first in the channel.
  auto first = held->receive_until(std::chrono::steady_clock::now());
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<UsbConnected>(*first).info.registry_id, platform::usb_registry_id(1, 1));
  std::this_thread::sleep_for(50ms);  // room for one: the 66th is taken and waits in turn
  held.reset();
  pump.join();
  EXPECT_TRUE(outcome);
  EXPECT_EQ(world.notices_taken(), static_cast<int>(kHotplugEventCapacity) + 2);
}

TEST(UsbHotplug, StoppingTheThreadEndsItWhetherItWaitsOnTheFeedOrOnAFullChannel) {
  const int threads_before = unnamed_thread_count();
  for (bool full : {false, true}) {
    World world;
    if (full) {
      for (std::uint32_t i = 1; i <= kHotplugEventCapacity + 1; ++i) {
        world.plug("/devices/usb1/1-" + std::to_string(i), device(1, i, kWanted));
      }
    }
    auto pump = HotplugPumpThread::start(HotplugSource(world.feed(), world.devices(), {}), make_cancel_flag());
    ASSERT_TRUE(pump);
    EXPECT_EQ(unnamed_thread_count(), threads_before + 1);
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(pump->stop());
    // Woken at once, not at the end of a 100 ms wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 90ms) << (full ? "full channel" : "waiting on the feed");
    EXPECT_EQ(pump->next_event(std::chrono::steady_clock::now()), std::unexpected(rt::ChannelEmpty::Closed));
  }
  EXPECT_EQ(unnamed_thread_count_settled_at(threads_before), threads_before);
}

TEST(UsbHotplug, AHundredWatchesOnTheUeventSocketLeaveNoThreadOrDescriptor) {
  World world;
  const int threads_before = unnamed_thread_count();
  const int fds_before = testing::open_fd_count();
  for (int i = 0; i < 100; ++i) {
    auto feed = open_uevent_feed();
    ASSERT_TRUE(feed) << feed.error().message();
    auto watch = UsbWatch::start({}, make_cancel_flag(), std::move(*feed), world.devices());
    ASSERT_TRUE(watch);
    auto step = watch->next(0ms);
    ASSERT_TRUE(step);
  }
  EXPECT_EQ(unnamed_thread_count_settled_at(threads_before), threads_before);
  EXPECT_EQ(testing::open_fd_count(), fds_before);
}

// The world's devices, each listing noting whether the feed had been opened by then.
HotplugDevices listings_noted(const World& world, const std::atomic<bool>& opened, std::vector<bool>& seen_open) {
  HotplugDevices devices = world.devices();
  devices.list = [list = std::move(devices.list), &opened, &seen_open] {
    seen_open.push_back(opened);
    return list();
  };
  return devices;
}

TEST(UsbHotplug, AWatchListsOnlyAfterItsFeedIsOpen) {
  World world;
  const auto present = device(1, 2, kWanted);
  const auto arriving = device(1, 3, kWanted);
  world.plug("/devices/usb1/1-1", present, false);
  const int threads_before = unnamed_thread_count();
  std::atomic<bool> opened{false};
  std::vector<bool> seen_open;
  const CancelFlag token = make_cancel_flag();
  const HotplugFeedOpener open_feed = [&]() -> platform::SystemResult<std::unique_ptr<HotplugFeed>> {
    opened = true;
    return world.feed();
  };
  {
    auto started = start_usb_watch({}, token, open_feed, listings_noted(world, opened, seen_open));
    ASSERT_TRUE(started);
    run::EventWatch& watch = **started;
    EXPECT_EQ(seen_open, std::vector{true});
    EXPECT_EQ(watch.take_initial_devices(), std::vector{device_match_from_usb_info(present)});
    world.plug("/devices/usb1/1-2", arriving);
    std::expected<run::WatchStep, ZelkorError> step;
    for (int i = 0; i < 50 && step && step->kind == Kind::Idle; ++i) step = watch.next();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->kind, Kind::Added);
    EXPECT_EQ(step->match, device_match_from_usb_info(arriving));
    token->store(true);
    for (int i = 0; i < 50 && step && step->kind != Kind::Ended; ++i) step = watch.next();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->kind, Kind::Ended);
  }
  EXPECT_EQ(unnamed_thread_count_settled_at(threads_before), threads_before);
}

TEST(UsbHotplug, AUeventFeedThatCannotBeOpenedIsARunErrorAndNothingIsStarted) {
  World world;
  world.plug("/devices/usb1/1-1", device(1, 2, kWanted), false);
  const int threads_before = unnamed_thread_count();
  std::atomic<bool> opened{false};
  std::vector<bool> seen_open;
  std::expected<std::unique_ptr<run::EventWatch>, run::WatchStartError> started;
  {
    const testing::SpareDescriptors none(0);
    started = start_usb_watch({}, make_cancel_flag(), open_uevent_feed, listings_noted(world, opened, seen_open));
  }
  ASSERT_FALSE(started);
  const auto* error = std::get_if<ZelkorError>(&started.error());
  ASSERT_NE(error, nullptr);
  const auto* usb = std::get_if<ZelkorError::Usb>(&error->value);
  ASSERT_NE(usb, nullptr);
  EXPECT_EQ(usb->text, "failed to register notification");
  EXPECT_EQ(usb->code, static_cast<std::uint32_t>(EMFILE));
  EXPECT_TRUE(seen_open.empty());
  EXPECT_EQ(unnamed_thread_count(), threads_before);
}

}  // namespace
}  // namespace zelkor::usb
