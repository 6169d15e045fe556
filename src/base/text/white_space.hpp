#pragma once

// The one white-space table: the Unicode White_Space property (ICU's), which is U+0009..U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
// Blank texts, trimming and word counts everywhere use it, so a field of no-break spaces is as
// blank as one of ASCII blanks. An ill-formed UTF-8 byte is never white space.

#include <cstddef>
#include <string>
#include <string_view>

namespace zarn::text {

bool is_white_space(char32_t c);

// Length in bytes of the white-space character at the start of `s`, or 0.
std::size_t white_space_prefix_length(std::string_view s);

// `s` without white space at either end.
std::string_view trim_white_space(std::string_view s);
std::string_view trim_white_space_start(std::string_view s);
std::string_view trim_white_space_end(std::string_view s);

// Empty, or white space only.
bool is_blank(std::string_view s);

// Splits at runs of white space, drops the empty pieces and joins the rest with one blank.
std::string collapse_white_space(std::string_view s);

// The number of runs of characters that are not white space.
std::size_t count_white_space_separated(std::string_view s);

}  // namespace zarn::text
