#include "lib/commands.hpp"

#include <memory>

#include "lib/audio_wiring.hpp"
#include "lib/log_command_wiring.hpp"
#include "lib/meeting_job_command_wiring.hpp"
#include "lib/settings_command_wiring.hpp"
#include "lib/state_command_wiring.hpp"

namespace zarn {

void register_commands(CommandRegistry& registry) {
  register_log_commands(registry);
  register_settings_commands(registry);
  register_meeting_job_commands(registry);
  register_state_commands(registry);
  auto audio = std::make_shared<AudioAssembly>();
  register_audio_commands(registry, audio);
  install_audio_steps(audio);
}

}  // namespace zarn
