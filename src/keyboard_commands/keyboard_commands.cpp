/*
 * Carries the front end's keyboard commands to the monitor and the live shortcut configuration in
 * AppState. A plain start and a mode change both go through start_locked, while a shortcut reload
 * leaves the monitor alone and stores into the shared configuration. Each command accepts a null
 * state and answers it in its own way: a fresh health record, an error or a quiet success.
 */
#include "keyboard_commands/keyboard_commands.hpp"

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "platform/shell/shell.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace zarn::keyboard_commands {

namespace log = logging;

namespace {

// Under the monitor lock, as every start is.
Result<void> start_locked(shell::AppHandle* app, AppState& state) {
  // Held until the return, so the whole start runs under the lock. The slot itself may be empty,
  // which is tested before use.
  auto monitor = state.keyboard_monitor.lock();
  if (!*monitor) return std::unexpected(std::string("The keyboard monitor is not available"));
  if (app == nullptr) return std::unexpected(std::string("No application handle"));
  return (*monitor)->start(*app, state.shortcut, state.recording_block);
}

}  // namespace

Result<keyboard_monitor::KeyboardMonitorHealth> get_keyboard_monitor_health(AppState* state,
                                                                            runtime::Clock& clock) {
  platform::event_tap::TapHealth fresh;
  state::RecordingBlock open;
  if (state == nullptr) return keyboard_monitor::read_health(false, fresh, open, clock.system_now());
  bool running = false;
  // A shared copy keeps the health record alive after the lock is released, so the record is read
  // outside the lock.
  std::shared_ptr<platform::event_tap::TapHealth> health;
  {
    auto monitor = state->keyboard_monitor.lock();
    if (*monitor) {
      running = (*monitor)->is_running();
      // A monitor of another type still reports its running flag, but with the default tap health
      // in `fresh`.
      if (auto* ours = dynamic_cast<keyboard_monitor::KeyboardMonitor*>(monitor->get()))
        health = ours->health();
    }
  }
  return keyboard_monitor::read_health(running, health ? *health : fresh, *state->recording_block,
                                       clock.system_now());
}

Result<void> update_shortcut_config(settings::SettingsStore& settings, AppState* state) {
  auto loaded = settings.load();
  // A failed load is not an error here: the default shortcut replaces the live one.
  const settings::ShortcutConfig shortcut = loaded ? loaded->recording_shortcut : settings::ShortcutConfig{};
  log::info(kLogTarget, "[keyboard-monitor] Hot-reloading shortcut config: {}", settings::describe(shortcut));
  auto stored = state != nullptr ? state->shortcut->store(shortcut)
                                 : Result<void>(std::unexpected(std::string("no application state")));
  if (!stored) {
    log::error(kLogTarget, "[keyboard-monitor] Failed to update shortcut config: {}", stored.error());
    return std::unexpected(std::string("Failed to update shortcut config"));
  }
  return {};
}

void stop_keyboard_listener(AppState* state) {
  // The stop step: the lock is taken and released, and the tap keeps running.
  if (state != nullptr) (void)state->keyboard_monitor.lock();
}

Result<void> start_keyboard_listener(shell::AppHandle* app, AppState* state) {
  if (state == nullptr) return {};
  auto started = start_locked(app, *state);
  if (!started) log::error(kLogTarget, "[keyboard-monitor] Failed to start: {}", started.error());
  return started;
}

Result<void> update_recording_mode(shell::AppHandle* app, AppState* state, bool hold_to_record) {
  log::info(kLogTarget, "{} Updating recording mode to hold_to_record: {}", log::kShellPrefix,
            hold_to_record);
  if (state == nullptr) return {};
  // The lock is free again when this returns, so start_locked can take it. `hold_to_record` is
  // only logged, and a KeyboardMonitor that is already running answers the start with success and
  // changes nothing.
  stop_keyboard_listener(state);
  auto started = start_locked(app, *state);
  if (!started) {
    log::error(kLogTarget, "[keyboard-monitor] Failed to restart: {}", started.error());
    // Without an application handle no window can be told; the caller still gets the error.
    if (app != nullptr)
      app->send(json::EventMessage::of(
          keyboard_monitor::AccessibilityErrorEvent{std::string(kRestartFailedMessage)}));
  }
  return started;
}

}  // namespace zarn::keyboard_commands
