#include "serial/candidates.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

#include "serial/port_error.hpp"

namespace zelkor::serial {
namespace {

constexpr std::string_view kCalloutPrefix = "/dev/cu.";
constexpr std::string_view kDialinPrefix = "/dev/tty.";

template <class Predicate>
void remove_where(std::vector<SerialPortEntry>& ports, Predicate drop) {
  ports.erase(std::remove_if(ports.begin(), ports.end(), drop), ports.end());
}

}  // namespace

std::vector<SerialPortEntry> filter_serial_candidates(std::vector<SerialPortEntry> ports, bool include_bluetooth,
                                                      const std::string* port_filter) {
  if (!include_bluetooth) {
    remove_where(ports, [](const SerialPortEntry& port) {
      return std::holds_alternative<platform::BluetoothPort>(port.kind);
    });
  }

  std::unordered_set<std::string_view> callout_suffixes;
  for (const SerialPortEntry& port : ports) {
    const std::string_view name = port.port_name;
    if (name.starts_with(kCalloutPrefix)) callout_suffixes.insert(name.substr(kCalloutPrefix.size()));
  }
  if (!callout_suffixes.empty()) {
    // The set views names of `ports`; the twins are marked first and removed after.
    std::vector<bool> twin(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
      const std::string_view name = ports[i].port_name;
      twin[i] = name.starts_with(kDialinPrefix) && callout_suffixes.contains(name.substr(kDialinPrefix.size()));
    }
    std::vector<SerialPortEntry> kept;
    kept.reserve(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
      if (!twin[i]) kept.push_back(std::move(ports[i]));
    }
    ports = std::move(kept);
  }

  if (port_filter != nullptr) {
    remove_where(ports, [port_filter](const SerialPortEntry& port) {
      return port.port_name.find(*port_filter) == std::string::npos;
    });
  }
  return ports;
}

std::expected<std::vector<SerialPortEntry>, ZelkorError> list_serial_candidates(const PortLister& list_ports,
                                                                                bool include_bluetooth,
                                                                                const std::string* port_filter) {
  platform::SystemResult<std::vector<SerialPortEntry>> listed = list_ports();
  if (!listed) {
    const SerialPortError error = serial_port_error(listed.error());
    return std::unexpected(ZelkorError{ZelkorError::Serial{
        std::string("cannot read the port list in ") + platform::kTtyClassDirectory + ": " + error.description,
        static_cast<int>(error.kind)}});
  }
  return filter_serial_candidates(std::move(*listed), include_bluetooth, port_filter);
}

}  // namespace zelkor::serial
