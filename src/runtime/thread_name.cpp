#include "runtime/thread_name.hpp"

#include <cstdint>
#include <cstdlib>

#include "base/utf8.hpp"

namespace zelkor::rt {
namespace {

bool continuation_byte(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

}  // namespace

std::string thread_name_from(std::optional<std::string_view> value) {
  if (value && is_valid_utf8(*value)) return std::string(*value);
  return std::string(kDefaultThreadName);
}

std::string_view os_thread_name(std::string_view name) {
  if (name.size() <= kMaxOsThreadNameBytes) return name;
  std::size_t cut = kMaxOsThreadNameBytes;
  while (cut > 0 && continuation_byte(name[cut])) --cut;
  return name.substr(0, cut);
}

const std::string& worker_thread_name() {
  static const std::string name = [] {
    const char* value = std::getenv("ZELKOR_THREAD_NAME");
    return thread_name_from(value ? std::optional<std::string_view>(value) : std::nullopt);
  }();
  return name;
}

}  // namespace zelkor::rt
