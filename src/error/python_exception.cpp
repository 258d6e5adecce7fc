#include "error/python_exception.hpp"

namespace zelkor {

PendingPyError error_into_pyerr(ZelkorError error) {
  const bool invalid_subnet = std::holds_alternative<ZelkorError::InvalidSubnet>(error.value);
  return {invalid_subnet ? PyExceptionKind::ValueError : PyExceptionKind::RuntimeError, error_to_string(error)};
}

}  // namespace zelkor
