/*
 * Validates, repairs and quotes text for logging. Validation and repair step through the input
 * with the same decoder, which returns either a sequence length or the size of a bad run, so they
 * agree on what counts as valid UTF-8. Quoting repairs first and then escapes byte by byte.
 */
#include "logging/text.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace zarn::logging {
namespace {

// Length of the valid sequence at text[i], or 0 with `bad` set to the length of the maximal
// invalid subpart that should become one replacement character.
std::size_t sequence_length(std::string_view text, std::size_t i, std::size_t& bad) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // The second byte's range is narrowed to shut out overlong forms (E0, F0), surrogates (ED) and
    // values above U+10FFFF (F4). ED A0 80 fails at k = 1, so `bad` is 1 and the next two bytes
    // are judged on their own.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    std::uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (i + k >= text.size() || byte(i + k) < min || byte(i + k) > max) {
      bad = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    std::size_t n = sequence_length(text, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    std::size_t n = sequence_length(text, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string debug_quoted(std::string_view raw) {
  std::string text = to_valid_utf8(raw);
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, bytes of multi-byte sequences are negative and would pass the < 0x20
    // test; the unsigned copy keeps them out of the escapes.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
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
