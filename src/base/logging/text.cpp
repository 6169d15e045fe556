/*
 * Turns raw bytes into a double-quoted, escaped string that stays on one log line.
 */
#include "base/logging/text.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace zarn::logging {
std::string debug_quoted(std::string_view raw) {
  // Repaired first, so the loop copies multi-byte characters through byte by byte.
  std::string text = to_valid_utf8(raw);
  std::string out = "\"";
  for (char c : text) {
    // As a signed char, bytes from 0x80 up would be negative and count as control characters.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", u);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace zarn::logging
