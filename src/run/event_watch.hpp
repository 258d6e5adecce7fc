#pragma once
// A watch that follows the system's notices instead of repeating a run (UsbDiscovery.watch):
// the devices present at its start, then one step per event. A transport's watch implements
// it; the run modes call back, hold or release the GIL around it and stop it.

#include <cstdint>
#include <expected>
#include <system_error>
#include <variant>
#include <vector>

#include "error/zelkor_error.hpp"
#include "types/device_match.hpp"

namespace zelkor::run {

struct WatchStep {
  enum class Kind : std::uint8_t {
    Idle,     // nothing to report: the wait timed out, or the event was not for this watch
    Added,    // `match` arrived
    Removed,  // `match` left: the record reported when it arrived
    Ended,    // the events ended (the token was set); no further steps
  };
  Kind kind = Kind::Idle;
  DeviceMatch match;
};

class EventWatch {
 public:
  virtual ~EventWatch() = default;

  // The matching devices present at the start, in the order to report them; empty after the
  // first call.
  virtual std::vector<DeviceMatch> take_initial_devices() noexcept = 0;

  // Waits a short, bounded while for the next event, so that the caller sees its token in time.
  virtual std::expected<WatchStep, ZelkorError> next() = 0;

  // Stops and joins whatever produces the events; safe to call more than once.
  virtual void stop() noexcept = 0;

 protected:
  EventWatch() = default;
  EventWatch(EventWatch&&) noexcept = default;
  EventWatch& operator=(EventWatch&&) noexcept = default;
};

// Why a watch did not start: a run error, or the errno of a thread that could not be created.
using WatchStartError = std::variant<ZelkorError, std::error_code>;

}  // namespace zelkor::run
