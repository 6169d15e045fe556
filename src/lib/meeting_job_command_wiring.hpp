#pragma once

#include "command_registry/command_registry.hpp"
#include "meeting_jobs/commands.hpp"

namespace zarn {

// Registers the six meeting-job commands, each calling `commands`, which must outlive the registry.
void register_meeting_job_commands(CommandRegistry& registry, meeting_jobs::JobCommands& commands);

}  // namespace zarn
