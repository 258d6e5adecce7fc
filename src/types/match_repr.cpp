#include "types/match_repr.hpp"

#include <cstdio>

#include "error/panic.hpp"
#include "base/unicode_escape_table.hpp"
#include "base/utf8.hpp"

namespace zelkor {
namespace {

void append_quoted(std::string& out, std::string_view utf8) {
  out.push_back('"');
  while (!utf8.empty()) {
    const Utf8Step step = decode_utf8_step(utf8);
    if (!step.valid) throw Panic("quoted text is not valid UTF-8");
    switch (step.code_point) {
      case U'\0':
        out.append("\\0");
        break;
      case U'\t':
        out.append("\\t");
        break;
      case U'\r':
        out.append("\\r");
        break;
      case U'\n':
        out.append("\\n");
        break;
      case U'\\':
        out.append("\\\\");
        break;
      case U'"':
        out.append("\\\"");
        break;
      default:
        if (is_escaped_code_point(step.code_point)) {
          char escape[sizeof("\\u{10ffff}")];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(step.code_point));
          out.append(escape);
        } else {
          out.append(utf8.substr(0, step.length));
        }
    }
    utf8.remove_prefix(step.length);
  }
  out.push_back('"');
}

}  // namespace

std::string quote_text(std::string_view utf8) {
  std::string out;
  append_quoted(out, utf8);
  return out;
}

std::string device_match_repr(const DeviceMatch& match) {
  std::string out = "DeviceMatch(transport=";
  out.append(transport_variant_name(match.transport));
  out.append(", address=");
  append_quoted(out, match.address);
  out.append(", response=");
  if (match.response) {
    out.append("Some([");
    const char* separator = "";
    for (const std::uint8_t byte : *match.response) {
      out.append(separator).append(std::to_string(byte));
      separator = ", ";
    }
    out.append("])");
  } else {
    out.append("None");
  }
  out.append(", info={");
  const char* separator = "";
  for (const auto& [key, value] : match.info) {
    out.append(separator);
    append_quoted(out, key);
    out.append(": ");
    append_quoted(out, value);
    separator = ", ";
  }
  out.append("})");
  return out;
}

}  // namespace zelkor
