#pragma once

#include <string>
#include <string_view>

#include "base/text/quoted.hpp"
#include "base/text/utf8.hpp"

namespace zarn::logging {

using text::is_valid_utf8;
using text::to_valid_utf8;
// The quoted form of paths and names in log lines.
using text::debug_quoted;

}  // namespace zarn::logging
