#include "lib/settings_command_wiring.hpp"

#include "auth_storage/auth_storage.hpp"
#include "settings/commands.hpp"
#include "settings/launch_at_login.hpp"
#include "worker_token/worker_token.hpp"

namespace zarn {

void register_settings_commands(CommandRegistry& registry) {
  // File-backed bodies block on disk: they run on the blocking pool.
  registry.add("set_online_model_id", &settings::set_online_model_id, Blocking::Yes)
      .add("get_online_model_id", &settings::get_online_model_id, Blocking::Yes)
      .add("set_auto_paste_setting", &settings::set_auto_paste_setting, Blocking::Yes)
      .add("get_auto_paste_setting", &settings::get_auto_paste_setting, Blocking::Yes)
      .add("set_recording_shortcut", &settings::set_recording_shortcut, Blocking::Yes)
      .add("get_recording_shortcut", &settings::get_recording_shortcut, Blocking::Yes)
      .add(
          "set_start_at_login",
          [](bool enabled) {
            return settings::set_start_at_login(settings::LaunchAtLogin::for_this_process(), enabled);
          },
          Blocking::Yes)
      .add(
          "get_start_at_login",
          [] { return settings::get_start_at_login(settings::LaunchAtLogin::for_this_process()); },
          Blocking::Yes)
      .add("auth_storage_get", &auth_storage::auth_storage_get, Blocking::Yes)
      .add("auth_storage_set", &auth_storage::auth_storage_set, Blocking::Yes)
      .add("auth_storage_remove", &auth_storage::auth_storage_remove, Blocking::Yes)
      .add("auth_storage_seed_if_empty", &auth_storage::auth_storage_seed_if_empty, Blocking::Yes)
      .add("set_worker_token", &worker_token::set_worker_token_command);
}

}  // namespace zarn
