#include "lib/commands.hpp"

#include "lib/log_command_wiring.hpp"
#include "lib/meeting_job_command_wiring.hpp"
#include "lib/settings_command_wiring.hpp"
#include "lib/state_command_wiring.hpp"

namespace zarn {

void register_commands(CommandRegistry& registry, meeting_jobs::JobCommands& job_commands) {
  register_log_commands(registry);
  register_settings_commands(registry);
  register_meeting_job_commands(registry, job_commands);
  register_state_commands(registry);
}

}  // namespace zarn
