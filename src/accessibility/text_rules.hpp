#pragma once

// The two character classes the page-text rules use: white space at the ends of a text (the
// one white-space table), and characters that are neither white space nor control characters.

#include <string_view>

#include "base/text/white_space.hpp"

namespace zarn::accessibility {

using text::trim_white_space;
// Whether `text` has a character that is neither white space nor a control character.
bool has_visible_character(std::string_view text);

}  // namespace zarn::accessibility
