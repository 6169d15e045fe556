#pragma once

// Case folding for comparisons that ignore case (ICU's full default folding: "Straße" and
// "STRASSE" fold alike, so do "ǅ" and "ǆ"). Folding is for matching, not for display: the
// result may differ in length from its input. Ill-formed UTF-8 folds as U+FFFD.

#include <string>
#include <string_view>

namespace zarn::text {

std::string fold_case(std::string_view text);

bool equal_ignoring_case(std::string_view a, std::string_view b);

// Lower case for display, by the root locale's rules (no Turkish dotless i).
std::string to_lower(std::string_view text);

}  // namespace zarn::text
