#pragma once

// The ".env" file form: NAME=value lines, "#" comments, blank lines, an optional "export "
// prefix, and values bare, in single quotes (taken literally) or in double quotes (with \n, \r,
// \t, \", \\ and \$ escapes). Reading stops at the first line that does not parse.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::config {

struct DotenvParse {
  std::vector<std::pair<std::string, std::string>> entries;  // in file order
  bool complete = true;                                      // false when a line stopped the reading
  std::size_t stopped_at_line = 0;                           // 1-based, when not complete
};

DotenvParse parse_dotenv(std::string_view content);

}  // namespace zarn::config
