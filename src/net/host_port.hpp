#pragma once
// "host:port" texts, split where every reader of them splits: at the last colon, so that an
// IPv6 address keeps its own colons ("[2001:db8::1]:80" gives "[2001:db8::1]" and "80").

#include <optional>
#include <string_view>

namespace zelkor::net {

struct HostPortText {
  std::string_view host;  // views into the text split
  std::string_view port;
};

// Nothing without a colon.
constexpr std::optional<HostPortText> split_host_port(std::string_view text) noexcept {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return HostPortText{text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace zelkor::net
