#pragma once
// The difference of two match lists by address, for the polling watch loops.

#include <span>
#include <vector>

#include "types/device_match.hpp"

namespace zelkor {

// Pointers into the inputs, valid while those stay unchanged: callers clone what they hand on.
struct MatchDiff {
  std::vector<const DeviceMatch*> added;    // in current whose address is not in previous, in current's order
  std::vector<const DeviceMatch*> removed;  // in previous whose address is not in current, in previous's order
};

// Addresses compare as exact bytes; response, info and transport play no part. Duplicates are
// judged one by one, never merged.
MatchDiff diff_matches(std::span<const DeviceMatch> previous, std::span<const DeviceMatch> current);

}  // namespace zelkor
