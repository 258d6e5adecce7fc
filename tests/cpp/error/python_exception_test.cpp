#include <gtest/gtest.h>

#include "error/python_exception.hpp"

namespace zelkor {
namespace {

TEST(ErrorIntoPyErr, InvalidSubnetIsValueErrorOthersRuntimeError) {
  const PendingPyError subnet = error_into_pyerr({ZelkorError::InvalidSubnet{"invalid IP address syntax"}});
  EXPECT_EQ(subnet.kind, PyExceptionKind::ValueError);
  EXPECT_EQ(subnet.message, "invalid subnet: invalid IP address syntax");

  const PendingPyError usb = error_into_pyerr({ZelkorError::Usb{"IOServiceMatching failed", 0}});
  EXPECT_EQ(usb.kind, PyExceptionKind::RuntimeError);
  EXPECT_EQ(usb.message, "IOServiceMatching failed");

  const PendingPyError serial = error_into_pyerr({ZelkorError::Serial{"no such device", 2}});
  EXPECT_EQ(serial.kind, PyExceptionKind::RuntimeError);
  EXPECT_EQ(serial.message, "serial: no such device");
}

}  // namespace
}  // namespace zelkor
