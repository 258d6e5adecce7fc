#pragma once
// The error value of a discovery run. A run returns it instead of its list; only the
// binding layer turns it into a Python exception.

#include <cstdint>
#include <string>
#include <variant>

namespace zelkor {

struct ZelkorError {
  // The serial-port layer could not list the ports.
  struct Serial {
    std::string description;
    int kind = 0;  // the layer's error kind; no text shows it
  };
  // The USB layer failed; code 0 means the platform gave no code.
  struct Usb {
    std::string text;
    std::uint32_t code = 0;
  };
  // A subnet text or a prefix that names no usable network.
  struct InvalidSubnet {
    std::string reason;
  };

  std::variant<Serial, Usb, InvalidSubnet> value;
};

// "serial: {}", "{text}[ (error 0x{:08x})]" or "invalid subnet: {}".
std::string error_to_string(const ZelkorError& error);

}  // namespace zelkor
