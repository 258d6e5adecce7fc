#pragma once
// The ports a run works on: the system's listing with Bluetooth ports dropped unless asked for,
// the dial-in twin of every listed call-out device dropped, and the port filter applied.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "error/zelkor_error.hpp"
#include "platform/system_result.hpp"
#include "platform/tty_listing.hpp"

namespace zelkor::serial {

using platform::SerialPortEntry;

// The system's port listing; tests put a listing of their own in its place.
using PortLister = std::function<platform::SystemResult<std::vector<SerialPortEntry>>()>;

// The three filters in this order, each stable (listing order is kept, equal names are not
// merged): Bluetooth ports unless `include_bluetooth`; every "/dev/tty.X" whose "/dev/cu.X" is
// still listed (opening the dial-in form waits for the carrier); and, with a `port_filter`
// (null: none), every path that does not contain it byte for byte.
std::vector<SerialPortEntry> filter_serial_candidates(std::vector<SerialPortEntry> ports, bool include_bluetooth,
                                                      const std::string* port_filter);

// The listing through the filters. A listing that fails is ZelkorError::Serial with a
// description of its own.
std::expected<std::vector<SerialPortEntry>, ZelkorError> list_serial_candidates(const PortLister& list_ports,
                                                                                bool include_bluetooth,
                                                                                const std::string* port_filter);

}  // namespace zelkor::serial
