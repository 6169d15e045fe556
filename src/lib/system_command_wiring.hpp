#pragma once

#include <string>

#include "command_registry/command_registry.hpp"

namespace zarn {

// Registers the system-information and settings-pane commands; they read files and start
// programs, so they run on the blocking pool. Settings programs are looked up on `search_path`
// (the PATH they are started from).
void register_system_commands(CommandRegistry& registry, std::string search_path);

}  // namespace zarn
