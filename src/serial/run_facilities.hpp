#pragma once
// What a serial run asks of the system, behind functions, so that tests can script it.

#include "serial/candidates.hpp"

namespace zelkor::serial {

struct SerialRunFacilities {
  PortLister list_ports;
};

// The machine's own listing (platform::list_serial_ports).
const SerialRunFacilities& system_serial_facilities();

}  // namespace zelkor::serial
