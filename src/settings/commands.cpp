#include "settings/commands.hpp"

#include "base/logging/log.hpp"
#include "base/result/result.hpp"

namespace zarn::settings {

namespace {
constexpr std::string_view kTarget = "zarn_lib::settings";

template <class F>
std::expected<void, std::string> change(F&& fn) {
  TRY(update_settings(std::forward<F>(fn)));
  return {};
}
}  // namespace

std::expected<void, std::string> set_start_at_login(const LaunchAtLogin& login, bool enabled) {
  if (enabled) {
    if (auto r = login.enable(); !r) return std::unexpected("Failed to enable autostart: " + r.error());
  } else {
    if (auto r = login.disable(); !r) return std::unexpected("Failed to disable autostart: " + r.error());
  }
  TRY(change([&](Settings& s) { s.start_at_login = enabled; }));
  logging::info(kTarget, "[settings] Start at login set to: {}", enabled);
  return {};
}

std::expected<bool, std::string> get_start_at_login(const LaunchAtLogin& login) {
  auto on = login.is_enabled();
  if (!on) return std::unexpected("Failed to check autostart status: " + on.error());
  return *on;
}

std::expected<void, std::string> set_follow_displays(LiveSettings* live, bool enabled) {
  TRY(change([&](Settings& s) { s.follow_displays = enabled; }));
  if (live != nullptr) live->set_follow_displays_enabled(enabled);
  return {};
}

std::expected<bool, std::string> get_follow_displays(const LiveSettings* live) {
  if (live != nullptr) return live->follow_displays();
  return TRY(load_settings()).follow_displays;
}

std::expected<void, std::string> set_caret_dot_enabled(LiveSettings* live,
                                                       const std::function<void(bool)>& follow_caret,
                                                       bool enabled) {
  TRY(change([&](Settings& s) { s.caret_dot_enabled = enabled; }));
  if (live != nullptr) live->set_caret_dot_enabled(enabled);
  if (follow_caret) follow_caret(enabled);
  return {};
}

std::expected<bool, std::string> get_caret_dot_enabled(const LiveSettings* live) {
  if (live != nullptr) return live->caret_dot_enabled();
  return TRY(load_settings()).caret_dot_enabled;
}

std::expected<FloatingBarStyle, std::string> get_floating_bar_style(const LiveSettings* live) {
  if (live != nullptr) return live->floating_bar_style();
  return TRY(load_settings()).floating_bar_style;
}

std::expected<void, std::string> set_online_model_id(std::string model_id) {
  return change([&](Settings& s) { s.online_model_id = std::move(model_id); });
}

std::expected<std::string, std::string> get_online_model_id() { return TRY(load_settings()).online_model_id; }

std::expected<void, std::string> set_auto_paste_setting(bool value) {
  return change([&](Settings& s) { s.auto_paste = value; });
}

std::expected<bool, std::string> get_auto_paste_setting() { return TRY(load_settings()).auto_paste; }

std::expected<void, std::string> set_recording_shortcut(ShortcutConfig config) {
  TRY(validate(config));
  TRY(change([&](Settings& s) { s.recording_shortcut = std::move(config); }));
  logging::info(kTarget, "[settings] Recording shortcut updated");
  return {};
}

std::expected<ShortcutConfig, std::string> get_recording_shortcut() {
  return TRY(load_settings()).recording_shortcut;
}

}  // namespace zarn::settings
