#pragma once

#include <string>
#include <string_view>

namespace zarn::text {

// The quoted form of a path, a name or a refused string in a log line or an error message:
// double quotes around the text made valid UTF-8, with quotes, backslashes and control
// characters escaped (\n, \r, \t, \0, others as \u{hex}) so a line can never be split or forged.
std::string debug_quoted(std::string_view raw);

// The same escapes of control characters without the quotes: a text someone else gave, made
// fit for one log line. Quotes and backslashes stay as they are.
std::string escape_control_characters(std::string_view raw);

}  // namespace zarn::text
