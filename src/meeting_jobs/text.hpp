#pragma once

#include <cstddef>
#include <string_view>

namespace zarn::meeting_jobs {

// Length of the Unicode White_Space character at the start of `s` (UTF-8), or 0 when `s` does
// not start with one. Blank texts and word counts follow the Unicode definition, so a workspace
// of no-break spaces counts as blank like one of ASCII blanks.
std::size_t whitespace_length(std::string_view s);

// True when `s` has a character that is not white space.
bool has_non_whitespace(std::string_view s);

// The number of runs of non-white-space characters.
std::size_t count_words(std::string_view s);

}  // namespace zarn::meeting_jobs
