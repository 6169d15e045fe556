#pragma once

// The front end's keyboard commands: the monitor's health, the shortcut's hot reload from the
// settings file, and the listener's start, stop and mode change. A stop stops nothing (the tap
// keeps running, and with it the shortcut); a start or a mode change only brings up a monitor
// whose tap failed earlier.

#include <string_view>

#include "base/result/result.hpp"
#include "base/runtime/clock.hpp"
#include "keyboard_monitor/keyboard_monitor.hpp"
#include "settings/settings.hpp"

namespace zarn {
struct AppState;
namespace shell {
class AppHandle;
}
}  // namespace zarn

namespace zarn::keyboard_commands {

inline constexpr std::string_view kLogTarget = "zarn_lib::keyboard_commands";
inline constexpr std::string_view kRestartFailedMessage =
    "Failed to restart keyboard monitor. Please check accessibility permissions.";

// "get_keyboard_monitor_health"; a fresh record before the state exists.
Result<keyboard_monitor::KeyboardMonitorHealth> get_keyboard_monitor_health(AppState* state,
                                                                            runtime::Clock& clock);
// "update_shortcut_config": the settings file's shortcut, or Control+Option when the settings
// cannot be loaded, stored in the live configuration; the tap takes it at its next event.
Result<void> update_shortcut_config(settings::SettingsStore& settings, AppState* state);
// "stop_keyboard_listener"
void stop_keyboard_listener(AppState* state);
// "start_keyboard_listener" [holdToRecord, ignored]
Result<void> start_keyboard_listener(shell::AppHandle* app, AppState* state);
// "update_recording_mode" [holdToRecord]: logged, then the start as above.
Result<void> update_recording_mode(shell::AppHandle* app, AppState* state, bool hold_to_record);

}  // namespace zarn::keyboard_commands
