#pragma once
// The IPv4 subnets the host is attached to, as the sweep would take them when none are
// configured.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "error/zelkor_error.hpp"
#include "platform/interface_addresses.hpp"

namespace zelkor::tcp {

// "a.b.c.d/p" texts, first-seen order, no repeats; `max_prefix` outside 16..=32 is refused.
std::expected<std::vector<std::string>, ZelkorError> list_local_subnets(std::uint8_t max_prefix);

// The filters and widening over given records (`max_prefix` already checked).
std::vector<std::string> local_subnets_of(std::span<const platform::InterfaceAddress> records, std::uint8_t max_prefix);

}  // namespace zelkor::tcp
