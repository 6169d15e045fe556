#pragma once

#include "command_registry/command_registry.hpp"
#include "commands/log_commands.hpp"

namespace zarn {

// Registers the logging and debug-mode commands with their bodies in zarn::commands; renderer
// errors of the front end also go to `report` (which may be empty).
void register_log_commands(CommandRegistry& registry, commands::FrontendErrorReporter report);

}  // namespace zarn
