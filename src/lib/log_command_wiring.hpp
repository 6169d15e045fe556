#pragma once

#include "command_registry/command_registry.hpp"

namespace zarn {

// Registers the logging and debug-mode commands with their bodies in zarn::commands.
void register_log_commands(CommandRegistry& registry);

}  // namespace zarn
