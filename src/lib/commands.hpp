#pragma once

#include "command_registry/command_registry.hpp"
#include "meeting_jobs/commands.hpp"

namespace zarn {

// Binds every command whose body exists to its entry in the typed signatures.
void register_commands(CommandRegistry& registry, meeting_jobs::JobCommands& job_commands);

}  // namespace zarn
