/*
 * Tests, trims, collapses and counts by white space, one decoded code point at a time. Trimming
 * returns views into the caller's text, while collapsing builds a new string.
 */
#include "base/text/white_space.hpp"

#include <unicode/uchar.h>

#include "base/text/utf8.hpp"

namespace zarn::text {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::size_t white_space_prefix_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto cp = decode_utf8(s, 0);
  return cp.valid && is_white_space(cp.value) ? cp.length : 0;
}

std::string_view trim_white_space_start(std::string_view s) {
  while (const std::size_t n = white_space_prefix_length(s)) s.remove_prefix(n);
  return s;
}

// Scans forwards and remembers where the last character that is not white space ended: for "a b  "
// that is 1, then 3. Text of white space only leaves 0 and gives an empty view.
std::string_view trim_white_space_end(std::string_view s) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto cp = decode_utf8(s, i);
    i += cp.length;
    if (!cp.valid || !is_white_space(cp.value)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim_white_space(std::string_view s) {
  return trim_white_space_end(trim_white_space_start(s));
}

bool is_blank(std::string_view s) { return trim_white_space_start(s).empty(); }

std::string collapse_white_space(std::string_view s) {
  std::string out;
  bool pending_blank = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto cp = decode_utf8(s, i);
    if (cp.valid && is_white_space(cp.value)) {
      // The blank is held back until another character follows, so white space at either end adds
      // nothing: " a  b " becomes "a b".
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.append(s.substr(i, cp.length));
    }
    i += cp.length;
  }
  return out;
}

std::size_t count_white_space_separated(std::string_view s) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto cp = decode_utf8(s, i);
    const bool space = cp.valid && is_white_space(cp.value);
    // A word is counted at its first character, so one that runs to the end of the text needs no
    // extra step.
    if (!space && !in_word) ++words;
    in_word = !space;
    i += cp.length;
  }
  return words;
}

}  // namespace zarn::text
