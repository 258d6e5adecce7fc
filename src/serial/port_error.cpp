#include "serial/port_error.hpp"

#include <cerrno>

#include "base/os_error_text.hpp"

namespace zelkor::serial {
namespace {

SerialPortErrorKind kind_of(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTTY:
      return SerialPortErrorKind::NoDevice;
    case EINVAL:
      return SerialPortErrorKind::InvalidInput;
    case ETIMEDOUT:
      return SerialPortErrorKind::TimedOut;
    default:
      return SerialPortErrorKind::Io;
  }
}

}  // namespace

SerialPortError serial_port_error(std::error_code error) {
  return {kind_of(error.value()), os_error_text(error.value())};
}

}  // namespace zelkor::serial
