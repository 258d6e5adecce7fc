#include "types/transport.hpp"

#include <exception>

namespace zelkor {

std::string_view transport_variant_name(Transport transport) noexcept {
  switch (transport) {
    case Transport::Serial:
      return "Serial";
    case Transport::Usb:
      return "Usb";
    case Transport::Tcp:
      return "Tcp";
  }
  // Only the three values are ever stored; another one is memory corruption, and this
  // function cannot throw.
  std::terminate();
}

}  // namespace zelkor
