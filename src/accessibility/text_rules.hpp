#pragma once

// The two character classes the page-text rules use: white space at the ends of a text, and
// characters that are neither white space nor control characters.

#include <string_view>

namespace zarn::accessibility {

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);
// Whether `text` has a character that is neither white space nor a control character.
bool has_visible_character(std::string_view text);

}  // namespace zarn::accessibility
