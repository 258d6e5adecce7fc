#pragma once
// What a discovery run ends with: its matches in the run's order, or the error that stopped it.
// Only the binding layer turns the error into a Python exception.

#include <expected>
#include <vector>

#include "error/zelkor_error.hpp"
#include "types/device_match.hpp"

namespace zelkor::run {

using RunOutcome = std::expected<std::vector<DeviceMatch>, ZelkorError>;

}  // namespace zelkor::run
