#pragma once

// The options the executable takes. Help, version and uninstall answer without starting anything; an
// unknown option is refused with the usage rather than ignored, so a mistyped switch is seen.
// Arguments that are not options (the links the desktop hands over) are left to the start-up.

#include <span>
#include <string>
#include <string_view>

namespace zarn {

struct CommandLine {
  enum class Action { Run, Help, Version, Uninstall, Refuse };
  Action action = Action::Run;
  bool debug = false;
  // The refused option, as given.
  std::string unknown;
};

// `args` as main() has them, the program first.
CommandLine parse_command_line(std::span<char* const> args);

std::string usage_text();
std::string version_text();

}  // namespace zarn
