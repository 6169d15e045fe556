/*
 * Measures UTF-8 text in UTF-16 units and converts between the two forms. The offset functions
 * walk from the start of the text, one decode_utf8 step at a time, adding one or two units per
 * code point, so a call costs time in proportion to the bytes it passes.
 */
#include "base/text/utf16.hpp"

#include <unicode/utf16.h>

#include <algorithm>

#include "base/text/utf8.hpp"

namespace zarn::text {
namespace {

std::size_t units_of(const CodePoint& cp) { return cp.value >= 0x10000 ? 2 : 1; }

}  // namespace

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto cp = decode_utf8(utf8, i);
    units += units_of(cp);
    i += cp.length;
  }
  return units;
}

std::size_t utf16_offset_of_byte(std::string_view utf8, std::size_t byte) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto cp = decode_utf8(utf8, i);
    // In "a😀", byte 3 lies inside the emoji: 1 + 4 > 3 stops the walk at one unit. A byte at or
    // past the end never stops it, which gives the clamping.
    if (i + cp.length > byte) break;
    units += units_of(cp);
    i += cp.length;
  }
  return units;
}

std::optional<std::size_t> byte_offset_of_utf16(std::string_view utf8, std::size_t unit) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto cp = decode_utf8(utf8, i);
    // For unit 2 of "a😀" the emoji covers units 1 and 2, so 1 + 2 > 2 returns byte 1, its start.
    if (units + units_of(cp) > unit) return i;
    units += units_of(cp);
    i += cp.length;
  }
  // The loop has returned for each unit below the total. The total itself is the position after
  // the last character, so empty text accepts unit 0.
  if (unit == units) return utf8.size();
  return std::nullopt;
}

std::optional<std::size_t> utf16_offset_of_code_point(std::string_view utf8, std::size_t code_point) {
  std::size_t units = 0;
  std::size_t i = 0;
  for (std::size_t n = 0; n < code_point; ++n) {
    if (i >= utf8.size()) return std::nullopt;
    const auto cp = decode_utf8(utf8, i);
    units += units_of(cp);
    i += cp.length;
  }
  return units;
}

std::optional<std::size_t> code_point_offset_of_utf16(std::string_view utf8, std::size_t unit) {
  std::size_t units = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++n) {
    const auto cp = decode_utf8(utf8, i);
    if (units + units_of(cp) > unit) return n;
    units += units_of(cp);
    i += cp.length;
  }
  if (unit == units) return n;
  return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> code_points_inside_utf16(std::string_view utf8,
                                                                            std::size_t from,
                                                                            std::size_t count) {
  const std::size_t to = from + count;
  std::optional<std::size_t> first, second;
  std::size_t units = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++n) {
    const auto cp = decode_utf8(utf8, i);
    // `first` is the first code point that starts at or after `from`, `second` the first that ends
    // beyond `to`. In "a😀b", from 2 and count 2 give [2, 3): the emoji starts at 1 and is left
    // out.
    if (!first && units >= from) first = n;
    if (!second && units + units_of(cp) > to) second = n;
    units += units_of(cp);
    i += cp.length;
  }
  if (to > units) return std::nullopt;
  if (!first) first = n;
  if (!second) second = n;
  // An empty range in the middle of a pair puts `second` before `first`: from 2 and count 0 in
  // "a😀b" find 2 and 1. The maximum makes that the empty range [2, 2).
  return std::pair{*first, std::max(*first, *second)};
}

std::u16string to_utf16(std::string_view utf8) {
  std::u16string out;
  // Enough for the whole result, since no code point has more UTF-16 units than UTF-8 bytes.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto cp = decode_utf8(utf8, i);
    if (cp.value >= 0x10000) {
      out.push_back(static_cast<char16_t>(U16_LEAD(cp.value)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(cp.value)));
    } else {
      out.push_back(static_cast<char16_t>(cp.value));
    }
    i += cp.length;
  }
  return out;
}

std::string from_utf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    // A lead without a trail after it is replaced alone; the unit that follows is then read in its
    // own right.
    if (U16_IS_LEAD(c) && i + 1 < utf16.size() && U16_IS_TRAIL(utf16[i + 1])) {
      c = static_cast<char32_t>(U16_GET_SUPPLEMENTARY(c, utf16[i + 1]));
      ++i;
    } else if (U16_IS_SURROGATE(c)) {
      c = kReplacementCodePoint;
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace zarn::text
