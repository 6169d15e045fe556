/*
 * Passes the registry to each command group in turn, together with just the module objects that
 * group's bodies need. It keeps nothing itself; the bound commands refer to the modules, which is
 * why those have to outlive the registry.
 */
#include "lib/commands.hpp"

#include <cstdlib>

#include "lib/accessibility_wiring.hpp"
#include "lib/audio_wiring.hpp"
#include "lib/keyboard_command_wiring.hpp"
#include "lib/log_command_wiring.hpp"
#include "lib/meeting_job_command_wiring.hpp"
#include "lib/settings_command_wiring.hpp"
#include "lib/sign_in_command_wiring.hpp"
#include "lib/state_command_wiring.hpp"
#include "lib/system_command_wiring.hpp"
#include "lib/transcription_command_wiring.hpp"
#include "lib/update_command_wiring.hpp"

namespace zarn {

void register_commands(CommandRegistry& registry, const CommandModules& modules) {
  register_log_commands(registry, modules.report_frontend_error);
  const char* search_path = std::getenv("PATH");
  // The fallback applies only when PATH is unset; a PATH that is set but empty is passed on as it
  // is.
  register_system_commands(registry, search_path ? search_path : "/usr/local/bin:/usr/bin:/bin");
  register_settings_commands(registry, modules.settings, modules.accounts, modules.worker_tokens);
  register_meeting_job_commands(registry, modules.meeting_jobs);
  register_meeting_recovery_commands(registry, modules.meeting_storage);
  // The state commands get a callback instead of the accessibility module. It holds the caret
  // object by reference, so that object must live as long as the registered command.
  register_state_commands(
      registry, modules.settings, modules.backend,
      [&caret = modules.accessibility.caret()](bool enabled) { caret.set_enabled(enabled); });
  register_audio_commands(registry, modules.audio);
  register_transcription_commands(registry, modules.transcription.transcription,
                                  modules.transcription.transfers);
  register_sign_in_commands(registry, modules.sign_in);
  register_accessibility_commands(registry, modules.accessibility);
  register_update_commands(registry, modules.updates);
  register_keyboard_commands(registry, modules.settings, modules.clock);
}

}  // namespace zarn
