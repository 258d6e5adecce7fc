#pragma once
// Owned byte strings: responses, probe commands and filters.

#include <cstdint>
#include <vector>

namespace zelkor {

using Bytes = std::vector<std::uint8_t>;

}  // namespace zelkor
