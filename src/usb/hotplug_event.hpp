#pragma once
// One USB arrival or removal, as the watch thread hands it to the watch: unfiltered and
// unconverted.

#include <cstdint>
#include <variant>

#include "usb/usb_discovery.hpp"

namespace zelkor::usb {

// A device arrived; probed from sysfs as the enumeration probes.
struct UsbConnected {
  UsbDeviceInfo info;
  friend bool operator==(const UsbConnected&, const UsbConnected&) = default;
};

// A device left; only its id is left to name it.
struct UsbDisconnected {
  std::uint64_t registry_id = 0;
  friend bool operator==(const UsbDisconnected&, const UsbDisconnected&) = default;
};

using UsbHotplugEvent = std::variant<UsbConnected, UsbDisconnected>;

}  // namespace zelkor::usb
