// Settings of the shared runtime: the worker count and the thread name, from texts and from
// the environment.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/thread_name.hpp"
#include "runtime/worker_count.hpp"

namespace zelkor::rt {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(RuntimeWorkerCount, ParsesUnsignedDecimalsOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> count;
  };
  const Case cases[] = {
      {"4", 4},
      {"+4", 4},
      {"0004", 4},
      {"0", 0},
      {"+0", 0},
      {"000", 0},
      {"18446744073709551615", kMax},
      {"+018446744073709551615", kMax},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"++4", std::nullopt},
      {" 4", std::nullopt},
      {"4 ", std::nullopt},
      {"4\n", std::nullopt},
      {"4x", std::nullopt},
      {"4_000", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"\xef\xbc\x94", std::nullopt},  // FULLWIDTH DIGIT FOUR
      {"4\xff", std::nullopt},         // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text \"" << c.text << "\"");
    EXPECT_EQ(parse_worker_threads(c.text), c.count);
  }
}

TEST(RuntimeWorkerCount, DefaultIsTwoAtMostAndTwoWhenUnknown) {
  const std::pair<long, std::uint64_t> cases[] = {{-1, 2}, {0, 2}, {1, 1}, {2, 2}, {3, 2}, {64, 2}};
  for (const auto& [online, expected] : cases) {
    SCOPED_TRACE(::testing::Message() << "online processors " << online);
    EXPECT_EQ(default_worker_threads(online), expected);
  }
}

// Sets or unsets one environment variable for a test and restores it afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  void set(const char* value) { setenv(name_, value, 1); }
  void unset() { unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(RuntimeWorkerCount, ReadsTheVariableOnEveryCall) {
  ScopedEnv env("ZELKOR_WORKER_THREADS");
  const std::uint64_t fallback = default_worker_threads(sysconf(_SC_NPROCESSORS_ONLN));
  env.set("3");
  EXPECT_EQ(worker_threads(), 3u);
  env.set("+0007");
  EXPECT_EQ(worker_threads(), 7u);
  env.set("0");
  EXPECT_EQ(worker_threads(), 0u);
  env.set("");
  EXPECT_EQ(worker_threads(), fallback);
  env.set("4 ");
  EXPECT_EQ(worker_threads(), fallback);
  env.set("\xc3\x28");
  EXPECT_EQ(worker_threads(), fallback);
  env.unset();
  EXPECT_EQ(worker_threads(), fallback);
}

TEST(RuntimeThreadName, ConfiguredNameKeepsValidUtf8Exactly) {
  struct Case {
    std::optional<std::string_view> value;
    std::string_view name;
  };
  const Case cases[] = {
      {std::nullopt, "zelkor-worker"},
      {"", ""},
      {"scanner", "scanner"},
      {" padded name ", " padded name "},
      {"a-very-long-thread-name-indeed", "a-very-long-thread-name-indeed"},
      {"caf\xc3\xa9-\xf0\x9f\x98\x80", "caf\xc3\xa9-\xf0\x9f\x98\x80"},
      {"bad\xff", "zelkor-worker"},
      {"cut\xc3", "zelkor-worker"},
      {"\xc0\xaf", "zelkor-worker"},      // overlong form
      {"\xed\xa0\x80", "zelkor-worker"},  // surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "value " << (c.value ? "\"" + std::string(*c.value) + "\"" : "unset"));
    EXPECT_EQ(thread_name_from(c.value), c.name);
  }
}

TEST(RuntimeThreadName, OsNameIsCutAtACharacterBoundaryWithin15Bytes) {
  struct Case {
    std::string_view name;
    std::string_view os_name;
  };
  const Case cases[] = {
      {"", ""},
      {"zelkor-worker", "zelkor-worker"},
      {"fifteen-bytes-x", "fifteen-bytes-x"},
      {"sixteen-bytes-xy", "sixteen-bytes-x"},
      {"a-very-long-thread-name-indeed", "a-very-long-thr"},
      {"fourteen-bytes\xc3\xa9", "fourteen-bytes"},                     // 2-byte character over bytes 14..15
      {"thirteen-byte\xe2\x82\xac", "thirteen-byte"},                   // 3-byte character over bytes 13..15
      {"twelve-bytes\xf0\x9f\x98\x80", "twelve-bytes"},                 // 4-byte character over bytes 12..15
      {"eleven-byte\xf0\x9f\x98\x80z", "eleven-byte\xf0\x9f\x98\x80"},  // ends exactly at byte 15
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},  // 16 bytes of 2-byte characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "name \"" << c.name << "\"");
    EXPECT_EQ(os_thread_name(c.name), c.os_name);
    EXPECT_LE(os_thread_name(c.name).size(), kMaxOsThreadNameBytes);
  }
}

}  // namespace
}  // namespace zelkor::rt
