#pragma once
// Where a run hands each match as soon as it is found. A streaming call lends the run a sink
// that forwards the matches to its caller; every other run gets the default sink, which drops
// them, so a run sends to its sink without asking whether anyone listens.

#include <functional>
#include <utility>

#include "types/device_match.hpp"

namespace zelkor::run {

class MatchSink {
 public:
  // Drops every match.
  MatchSink() = default;
  // `receive` gets a copy of each match on the thread that drives the run; it may block while
  // its consumer is busy, which holds up that thread only.
  explicit MatchSink(std::function<void(DeviceMatch)> receive) : receive_(std::move(receive)) {}

  // Hands on a copy of `match`; no copy is made when the sink drops it.
  void send(const DeviceMatch& match) const {
    if (receive_) receive_(clone_device_match(match));
  }

 private:
  std::function<void(DeviceMatch)> receive_;
};

}  // namespace zelkor::run
