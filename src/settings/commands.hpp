#pragma once

#include <expected>
#include <functional>
#include <string>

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
std::expected<void, std::string> set_start_at_login(const LaunchAtLogin& login, bool enabled);
// "get_start_at_login"
std::expected<bool, std::string> get_start_at_login(const LaunchAtLogin& login);
// "set_follow_displays" [enabled]
std::expected<void, std::string> set_follow_displays(LiveSettings* live, bool enabled);
// "get_follow_displays"
std::expected<bool, std::string> get_follow_displays(const LiveSettings* live);
// "set_caret_dot_enabled" [enabled]: saved first; then the live flag, when the state is
// installed, and `follow_caret` (the caret dot's own switch) change. A failed load or save
// answers its error and changes nothing.
std::expected<void, std::string> set_caret_dot_enabled(LiveSettings* live,
                                                       const std::function<void(bool)>& follow_caret,
                                                       bool enabled);
// "get_caret_dot_enabled"
std::expected<bool, std::string> get_caret_dot_enabled(const LiveSettings* live);
// "get_floating_bar_style"
std::expected<FloatingBarStyle, std::string> get_floating_bar_style(const LiveSettings* live);
// "set_online_model_id" [modelId]
std::expected<void, std::string> set_online_model_id(std::string model_id);
// "get_online_model_id"
std::expected<std::string, std::string> get_online_model_id();
// "set_auto_paste_setting" [value]
std::expected<void, std::string> set_auto_paste_setting(bool value);
// "get_auto_paste_setting"
std::expected<bool, std::string> get_auto_paste_setting();
// "set_recording_shortcut" [config]: validates and persists; the live shortcut changes later,
// through update_shortcut_config.
std::expected<void, std::string> set_recording_shortcut(ShortcutConfig config);
// "get_recording_shortcut"
std::expected<ShortcutConfig, std::string> get_recording_shortcut();

}  // namespace zarn::settings
