#include "serial/run_facilities.hpp"

namespace zelkor::serial {

const SerialRunFacilities& system_serial_facilities() {
  static const SerialRunFacilities facilities{[] { return platform::list_serial_ports(); }};
  return facilities;
}

}  // namespace zelkor::serial
