#pragma once
// The text every layer gives an errno when it reaches a message the user reads.

#include <string>

namespace zelkor {

// "{description} (os error {number})", e.g. "Resource temporarily unavailable (os error 11)".
std::string os_error_text(int error);

}  // namespace zelkor
