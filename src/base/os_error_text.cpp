#include "base/os_error_text.hpp"

#include <system_error>

namespace zelkor {

std::string os_error_text(int error) {
  return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

}  // namespace zelkor
