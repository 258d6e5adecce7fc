#pragma once
// An internal failure: a broken invariant or a refused build step, never a discovery outcome.
// Discovery code returns ZelkorError values for what can go wrong in a run; a Panic is thrown
// and only the binding layer's entry wrapper catches it, turning it into the panic exception.

#include <stdexcept>
#include <string>

namespace zelkor {

class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace zelkor
