#pragma once

#include "command_registry/command_registry.hpp"

namespace zarn {

// Registers the six meeting-job commands.
void register_meeting_job_commands(CommandRegistry& registry);

}  // namespace zarn
