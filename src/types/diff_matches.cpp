#include "types/diff_matches.hpp"

#include <string_view>
#include <unordered_set>

namespace zelkor {
namespace {

std::unordered_set<std::string_view> address_set(std::span<const DeviceMatch> matches) {
  std::unordered_set<std::string_view> addresses;
  addresses.reserve(matches.size());
  for (const DeviceMatch& match : matches) addresses.insert(match.address);
  return addresses;
}

std::vector<const DeviceMatch*> missing_from(std::span<const DeviceMatch> matches,
                                             const std::unordered_set<std::string_view>& others) {
  std::vector<const DeviceMatch*> missing;
  for (const DeviceMatch& match : matches) {
    if (!others.contains(match.address)) missing.push_back(&match);
  }
  return missing;
}

}  // namespace

MatchDiff diff_matches(std::span<const DeviceMatch> previous, std::span<const DeviceMatch> current) {
  const auto previous_addresses = address_set(previous);
  const auto current_addresses = address_set(current);
  return {missing_from(current, previous_addresses), missing_from(previous, current_addresses)};
}

}  // namespace zelkor
