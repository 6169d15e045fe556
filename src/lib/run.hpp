#pragma once

#include <span>

namespace zarn {

// Assembles and runs the application: configuration, command registry, error reporting, system
// information, the shell with its plugins, the generated context, then the event loop. Returns
// the process exit code once the loop ends.
int run(std::span<char* const> args);

}  // namespace zarn
