#pragma once

// UTF-16 lengths and offsets. Text inside Zarn is UTF-8; the accessibility layer and the pages
// count characters in UTF-16 code units (a caret after "a😀" stands at 3), the desktop's
// accessibility bus in code points (there it stands at 2). These convert between the three
// without building UTF-16 strings. An ill-formed UTF-8 subpart counts as one U+FFFD (one unit).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zarn::text {

// The number of UTF-16 code units of `utf8`.
std::size_t utf16_length(std::string_view utf8);

// The UTF-16 offset of byte offset `byte` (clamped to the text's end); a byte inside a sequence
// counts as the start of its character.
std::size_t utf16_offset_of_byte(std::string_view utf8, std::size_t byte);

// The byte offset of UTF-16 offset `unit`, or none past the end. An offset between the two
// halves of a surrogate pair gives the start of that character.
std::optional<std::size_t> byte_offset_of_utf16(std::string_view utf8, std::size_t unit);

// Code points to UTF-16 units and back, with the same rounding; none past the end.
std::optional<std::size_t> utf16_offset_of_code_point(std::string_view utf8, std::size_t code_point);
std::optional<std::size_t> code_point_offset_of_utf16(std::string_view utf8, std::size_t unit);

// The code points [first, second) that lie wholly inside the UTF-16 units [from, from + count):
// a character that either end splits between the halves of its surrogate pair is left out. None
// when the units do not lie within the text.
std::optional<std::pair<std::size_t, std::size_t>> code_points_inside_utf16(std::string_view utf8,
                                                                            std::size_t from,
                                                                            std::size_t count);

// Whole-string conversions; an unpaired surrogate becomes U+FFFD.
std::u16string to_utf16(std::string_view utf8);
std::string from_utf16(std::u16string_view utf16);

}  // namespace zarn::text
