#include "types/device_match.hpp"

#include <string_view>

namespace zelkor {

// libstdc++'s unordered_map copy keeps the source's bucket count and copies the node list in
// its order, so the copy iterates info exactly as the source does.
DeviceMatch clone_device_match(const DeviceMatch& match) { return match; }

bool address_less(const DeviceMatch& a, const DeviceMatch& b) noexcept {
  // char_traits<char> compares as unsigned char, so bytes >= 0x80 sort after ASCII.
  return std::string_view(a.address) < std::string_view(b.address);
}

}  // namespace zelkor
