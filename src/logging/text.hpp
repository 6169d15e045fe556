#pragma once

#include <string>
#include <string_view>

namespace zarn::logging {

bool is_valid_utf8(std::string_view text);

// Replaces each maximal invalid UTF-8 subsequence by U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

// The quoted form used in log lines for paths and names: double quotes around the text, with
// quotes, backslashes and control characters escaped so a line can never be split or forged.
std::string debug_quoted(std::string_view text);

}  // namespace zarn::logging
