#pragma once

// Word breaks by the Unicode text segmentation rules (ICU's word break iterator, root locale):
// "don't" is one word, "3.5" one number, each ideograph of Chinese text its own word, and
// punctuation and blanks are segments but not words. Offsets are UTF-8 byte offsets into the
// given text.

#include <cstddef>
#include <string_view>
#include <vector>

namespace zarn::text {

struct Segment {
  std::size_t begin = 0;  // byte offsets, end exclusive
  std::size_t end = 0;
  bool is_word = false;  // letters, numbers, kana or ideographs; false for blanks and punctuation
};

// Every segment in order; together they cover the text.
std::vector<Segment> word_segments(std::string_view text);

// The words alone, as views into `text`.
std::vector<std::string_view> words(std::string_view text);

}  // namespace zarn::text
