#pragma once
// The record of one device found by any transport. A plain value: it owns its data, moves
// between threads and never changes after it is built.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include "base/bytes.hpp"
#include "types/transport.hpp"

namespace zelkor {

// Iteration order is the map's own; a copy iterates in the same order as its source.
using InfoMap = std::unordered_map<std::string, std::string>;

struct DeviceMatch {
  Transport transport = Transport::Tcp;
  std::string address;            // UTF-8
  std::optional<Bytes> response;  // absent is distinct from empty
  InfoMap info;

  friend bool operator==(const DeviceMatch&, const DeviceMatch&) = default;
};

// Deep copy; shares nothing with its source.
DeviceMatch clone_device_match(const DeviceMatch& match);

// Address bytes compared as unsigned bytes; a prefix is smaller.
bool address_less(const DeviceMatch& a, const DeviceMatch& b) noexcept;

}  // namespace zelkor
