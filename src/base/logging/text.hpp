#pragma once

#include <string>
#include <string_view>

#include "base/text/utf8.hpp"

namespace zarn::logging {

using text::is_valid_utf8;
using text::to_valid_utf8;

// The quoted form used in log lines for paths and names: double quotes around the text, with
// quotes, backslashes and control characters escaped so a line can never be split or forged.
std::string debug_quoted(std::string_view text);

}  // namespace zarn::logging
