/*
 * Recognises white space in UTF-8 text without decoding whole characters. The blank test and the
 * word count both walk the text by asking `whitespace_length` at each position.
 */
#include "meeting_jobs/text.hpp"

namespace zarn::meeting_jobs {

std::size_t whitespace_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  // The range covers tab, line feed, vertical tab, form feed and carriage return.
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
  if (s.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 == 0x85 || b1 == 0xA0) return 2;  // U+0085, U+00A0
  }
  if (s.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

bool has_non_whitespace(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = whitespace_length(s);
    if (n == 0) return true;
    s.remove_prefix(n);
  }
  return false;
}

std::size_t count_words(std::string_view s) {
  std::size_t words = 0;
  bool in_word = false;
  while (!s.empty()) {
    const std::size_t n = whitespace_length(s);
    if (n > 0) {
      in_word = false;
      s.remove_prefix(n);
      continue;
    }
    if (!in_word) ++words;
    in_word = true;
    // Stepping one byte is enough inside a word: UTF-8 continuation bytes never equal the lead
    // bytes tested above, so no white space is found in the middle of a character. "a  b" gives 2,
    // as the second blank leaves `in_word` false.
    s.remove_prefix(1);
  }
  return words;
}

}  // namespace zarn::meeting_jobs
