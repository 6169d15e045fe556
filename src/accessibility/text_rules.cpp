/*
 * Tells whether a text holds anything to see, decoding one code point at a time and stopping at
 * the first that counts.
 */
#include "accessibility/text_rules.hpp"

#include "base/text/utf8.hpp"

namespace zarn::accessibility {

namespace {

// General category Cc.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// False for an empty text.
bool has_visible_character(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto cp = text::decode_utf8(s, i);
    if (!text::is_white_space(cp.value) && !is_control(cp.value)) return true;
    i += cp.length;
  }
  return false;
}

}  // namespace zarn::accessibility
