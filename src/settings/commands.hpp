#pragma once

#include <expected>
#include <functional>
#include <string>

#include "base/result/result.hpp"
#include "settings/launch_at_login.hpp"
#include "settings/settings.hpp"
#include "settings/shortcut.hpp"

// Bodies of the settings commands. None keeps a copy of the settings: each reads the file anew,
// and each setter saves the whole record before it touches any live state.
namespace zarn::settings {

// The live copies that the shared application state keeps once it is installed. The commands
// take a pointer to it: null before installation, when the getters read the file instead.
class LiveSettings {
 public:
  virtual ~LiveSettings() = default;
  virtual bool follow_displays() const = 0;
  // Does nothing when unchanged; otherwise stores and wakes the display-following task.
  virtual void set_follow_displays_enabled(bool enabled) = 0;
  virtual bool caret_dot_enabled() const = 0;
  virtual void set_caret_dot_enabled(bool enabled) = 0;
  virtual FloatingBarStyle floating_bar_style() const = 0;
};

// "set_start_at_login" [enabled]
Result<void> set_start_at_login(SettingsStore& store, const LaunchAtLogin& login, bool enabled);
// "get_start_at_login"
Result<bool> get_start_at_login(const LaunchAtLogin& login);
// "set_follow_displays" [enabled]
Result<void> set_follow_displays(SettingsStore& store, LiveSettings* live, bool enabled);
// "get_follow_displays"
Result<bool> get_follow_displays(SettingsStore& store, const LiveSettings* live);
// "set_caret_dot_enabled" [enabled]: saved first; then the live flag, when the state is
// installed, and `follow_caret` (the caret dot's own switch) change. A failed load or save
// answers its error and changes nothing.
Result<void> set_caret_dot_enabled(SettingsStore& store, LiveSettings* live,
                                   const std::function<void(bool)>& follow_caret, bool enabled);
// "get_caret_dot_enabled"
Result<bool> get_caret_dot_enabled(SettingsStore& store, const LiveSettings* live);
// "get_floating_bar_style"
Result<FloatingBarStyle> get_floating_bar_style(SettingsStore& store, const LiveSettings* live);
// "set_online_model_id" [modelId]
Result<void> set_online_model_id(SettingsStore& store, std::string model_id);
// "get_online_model_id"
Result<std::string> get_online_model_id(SettingsStore& store);
// "set_auto_paste_setting" [value]
Result<void> set_auto_paste_setting(SettingsStore& store, bool value);
// "get_auto_paste_setting"
Result<bool> get_auto_paste_setting(SettingsStore& store);
// "set_recording_shortcut" [config]: validates and persists; the live shortcut changes later,
// through update_shortcut_config.
Result<void> set_recording_shortcut(SettingsStore& store, ShortcutConfig config);
// "get_recording_shortcut"
Result<ShortcutConfig> get_recording_shortcut(SettingsStore& store);

}  // namespace zarn::settings
