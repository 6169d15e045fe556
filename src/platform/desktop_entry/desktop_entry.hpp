#pragma once

// Desktop entries (.desktop files) the application writes for itself: the autostart entry and
// the handler of its URL scheme. One writer, so every Exec line is quoted the same strict way.
//
// An Exec value has two layers. Its arguments are quoted for the desktop's own argument
// splitter: an argument holding a blank or a reserved character is put in double quotes, and
// inside them `"`, `` ` ``, `$` and `\` take a backslash; a literal `%` is written `%%`, as a
// single one starts a field code. The whole line is then a string value of the key file, whose
// own escapes (a backslash doubled) GLib's key-file writer adds. Control characters cannot be
// carried at all and are refused.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result/result.hpp"

namespace zarn::desktop_entry {

// One argument as the Exec line's splitter reads it back.
Result<std::string> quote_argument(std::string_view argument);

// The Exec value for `argv` followed by `field_code` ("%u"; empty for none).
Result<std::string> exec_line(std::span<const std::string> argv, std::string_view field_code = {});

struct Entry {
  std::string name;                                        // Name
  std::vector<std::string> exec;                           // the program and its arguments
  std::string field_code;                                  // appended to Exec, e.g. "%u"
  std::vector<std::pair<std::string, std::string>> extra;  // further keys, in order
};

// The file's text: "[Desktop Entry]", Type=Application, Name, Exec, then the extra keys.
Result<std::string> render(const Entry& entry);

}  // namespace zarn::desktop_entry
