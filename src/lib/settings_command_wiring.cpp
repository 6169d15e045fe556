/*
 * Exposes the settings functions and two token stores to the pages as named commands. The closures
 * keep no state of their own: each refers to a store owned elsewhere, or builds what it needs
 * during the call, and returns the callee's result as it is. Everything that goes through the
 * settings or account store is marked as blocking, while the worker token command is not.
 */
#include "lib/settings_command_wiring.hpp"

#include "auth_storage/auth_storage.hpp"
#include "settings/commands.hpp"
#include "settings/launch_at_login.hpp"
#include "worker_token/worker_token.hpp"

namespace zarn {

// Capturing a reference parameter by reference binds to the store it names, so the closures stay
// usable after this function returns for as long as the stores live.
void register_settings_commands(CommandRegistry& registry, settings::SettingsStore& store,
                                auth_storage::TokenStore& accounts,
                                worker_token::WorkerTokenStore& worker_tokens) {
  // File-backed bodies block on disk: they run on the blocking pool.
  registry
      .add(
          "set_online_model_id",
          [&store](std::string model_id) {
            return settings::set_online_model_id(store, std::move(model_id));
          },
          Blocking::Yes)
      .add(
          "get_online_model_id", [&store] { return settings::get_online_model_id(store); }, Blocking::Yes)
      .add(
          "set_auto_paste_setting",
          [&store](bool value) { return settings::set_auto_paste_setting(store, value); }, Blocking::Yes)
      .add(
          "get_auto_paste_setting", [&store] { return settings::get_auto_paste_setting(store); },
          Blocking::Yes)
      .add(
          "set_recording_shortcut",
          [&store](settings::ShortcutConfig config) {
            return settings::set_recording_shortcut(store, std::move(config));
          },
          Blocking::Yes)
      .add(
          "get_recording_shortcut", [&store] { return settings::get_recording_shortcut(store); },
          Blocking::Yes)
      .add(
          "set_start_at_login",
          [&store](bool enabled) {
            // The login entry is worked out anew for each call. The setter is given the store as
            // well as the entry, but the getter is given only the entry, so its answer does not
            // come from `store`.
            return settings::set_start_at_login(store, settings::LaunchAtLogin::for_this_process(), enabled);
          },
          Blocking::Yes)
      .add(
          "get_start_at_login",
          [] { return settings::get_start_at_login(settings::LaunchAtLogin::for_this_process()); },
          Blocking::Yes)
      .add(
          "auth_storage_get", [&accounts](const std::string& key) { return accounts.get(key); },
          Blocking::Yes)
      .add(
          "auth_storage_set",
          [&accounts](const std::string& key, const std::string& value) { return accounts.set(key, value); },
          Blocking::Yes)
      .add(
          "auth_storage_remove", [&accounts](const std::string& key) { return accounts.remove(key); },
          Blocking::Yes)
      .add(
          "auth_storage_seed_if_empty",
          [&accounts](const auth_storage::AuthMap& entries) { return accounts.seed_if_empty(entries); },
          Blocking::Yes)
      .add("set_worker_token",
           [&worker_tokens](std::optional<std::string> token, std::optional<std::string> owner) {
             // Either argument may be absent and is passed on that way, so what a missing token or
             // owner means is decided in `set_command`, not here.
             return worker_tokens.set_command(std::move(token), std::move(owner));
           });
}

}  // namespace zarn
