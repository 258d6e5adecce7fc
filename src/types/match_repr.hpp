#pragma once
// The text form of a record, as repr() and str() show it.

#include <string>
#include <string_view>

#include "types/device_match.hpp"

namespace zelkor {

// A double-quoted text: \0 \t \r \n \\ \" as such, the single quote unchanged, Grapheme_Extend
// and non-printable code points as \u{hex}, everything else unchanged. `utf8` must be valid
// UTF-8 (records only hold valid texts); an invalid sequence throws Panic.
std::string quote_text(std::string_view utf8);

// DeviceMatch(transport=Tcp, address="10.0.0.5:80", response=None, info={}); a response as
// Some([1, 2, 255]), info entries quoted in the map's iteration order.
std::string device_match_repr(const DeviceMatch& match);

}  // namespace zelkor
