#include "net/ip_address.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <span>
#include <utility>

#include "base/unsigned_number.hpp"

namespace zelkor::net {
namespace {

// Reads a text from left to right; every failed read leaves the position where it was.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  bool at_end() const noexcept { return position_ == text_.size(); }

  bool take(char expected) noexcept {
    if (at_end() || text_[position_] != expected) return false;
    ++position_;
    return true;
  }

  // One to `max_digits` digits of `radix` with a value of at most `max_value`. A longer run of
  // digits fails as a whole instead of leaving its tail for the next read.
  std::optional<unsigned> number(unsigned radix, std::size_t max_digits, unsigned max_value,
                                 bool leading_zero_allowed) noexcept {
    const DigitRun run = read_digits(text_.substr(position_), radix, max_value);
    const bool zero_prefixed = run.length > 1 && text_[position_] == '0';
    if (!run.value || run.length > max_digits || (zero_prefixed && !leading_zero_allowed)) return std::nullopt;
    position_ += run.length;
    return static_cast<unsigned>(*run.value);
  }

  // An IPv4 address: four decimal numbers joined by ".".
  std::optional<Ipv4Address> ipv4(bool leading_zero_allowed) noexcept {
    const std::size_t start = position_;
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto octet = (i == 0 || take('.')) ? number(10, 3, 255, leading_zero_allowed) : std::nullopt;
      if (!octet) {
        position_ = start;
        return std::nullopt;
      }
      bytes[i] = static_cast<std::uint8_t>(*octet);
    }
    return Ipv4Address::from_bytes(bytes);
  }

  // Fills `groups` with as many ":"-separated groups as stand here. A dotted IPv4 ending counts
  // as two groups and ends the run; it needs room for two. Returns how many groups were filled
  // and whether the last two came from a dotted ending.
  std::pair<std::size_t, bool> ipv6_groups(std::span<std::uint16_t> groups) noexcept {
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const std::size_t start = position_;
      if (i > 0 && !take(':')) return {i, false};
      if (i + 1 < groups.size()) {
        if (const auto tail = ipv4(false)) {
          groups[i] = static_cast<std::uint16_t>(tail->value >> 16);
          groups[i + 1] = static_cast<std::uint16_t>(tail->value);
          return {i + 2, true};
        }
      }
      const auto group = number(16, 4, 0xffff, true);
      if (!group) {
        position_ = start;
        return {i, false};
      }
      groups[i] = static_cast<std::uint16_t>(*group);
    }
    return {groups.size(), false};
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

void append_number(std::string& out, unsigned value, int base) {
  char buffer[8];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, base).ptr;
  out.append(buffer, end);
}

}  // namespace

Ipv6Address Ipv6Address::clear_host_bits(unsigned prefix) const noexcept {
  Ipv6Address result = *this;
  for (unsigned i = 0; i < result.bytes.size(); ++i) {
    const unsigned network_bits = prefix > 8 * i ? prefix - 8 * i : 0;
    if (network_bits < 8) result.bytes[i] &= static_cast<std::uint8_t>(0xff00u >> network_bits);
  }
  return result;
}

Ipv6Address Ipv6Address::set_host_bits(unsigned prefix) const noexcept {
  Ipv6Address result = *this;
  for (unsigned i = 0; i < result.bytes.size(); ++i) {
    const unsigned network_bits = prefix > 8 * i ? prefix - 8 * i : 0;
    if (network_bits < 8) result.bytes[i] |= static_cast<std::uint8_t>(0xffu >> network_bits);
  }
  return result;
}

std::string to_string(Ipv4Address address) {
  std::string out;
  for (const std::uint8_t octet : address.bytes()) {
    if (!out.empty()) out += '.';
    append_number(out, octet, 10);
  }
  return out;
}

std::string to_string(const Ipv6Address& address) {
  const auto& b = address.bytes;
  const bool ipv4_mapped = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t byte) { return byte == 0; }) &&
                           b[10] == 0xff && b[11] == 0xff;
  if (ipv4_mapped) return "::ffff:" + to_string(Ipv4Address::from_bytes({b[12], b[13], b[14], b[15]}));

  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = static_cast<unsigned>(b[2 * i]) << 8 | b[2 * i + 1];

  // The first of the longest zero runs; a lone zero group is written out.
  std::size_t run_start = groups.size();
  std::size_t run_length = 1;
  for (std::size_t i = 0; i < groups.size();) {
    std::size_t end = i;
    while (end < groups.size() && groups[end] == 0) ++end;
    if (end - i > run_length) {
      run_start = i;
      run_length = end - i;
    }
    i = end == i ? i + 1 : end;
  }

  std::string out;
  for (std::size_t i = 0; i < groups.size();) {
    if (i == run_start) {
      out += "::";
      i += run_length;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    append_number(out, groups[i], 16);
    ++i;
  }
  return out;
}

std::string to_string(const IpAddress& address) {
  return std::visit([](const auto& a) { return to_string(a); }, address);
}

std::optional<Ipv4Address> parse_ipv4_address(std::string_view text) {
  TextReader reader(text);
  const auto address = reader.ipv4(true);
  if (!address || !reader.at_end()) return std::nullopt;
  return address;
}

std::optional<Ipv6Address> parse_ipv6_address(std::string_view text) {
  TextReader reader(text);
  std::array<std::uint16_t, 8> groups{};
  const auto [head, head_dotted] = reader.ipv6_groups(groups);
  if (head < groups.size()) {
    // "::" stands for at least one zero group, and a dotted ending may not come before it.
    if (head_dotted || !reader.take(':') || !reader.take(':')) return std::nullopt;
    std::array<std::uint16_t, 7> tail{};
    const std::size_t tail_length = reader.ipv6_groups(std::span(tail).first(groups.size() - head - 1)).first;
    std::copy_n(tail.begin(), tail_length, groups.end() - static_cast<std::ptrdiff_t>(tail_length));
  }
  if (!reader.at_end()) return std::nullopt;
  Ipv6Address address;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    address.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    address.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
  }
  return address;
}

}  // namespace zelkor::net
