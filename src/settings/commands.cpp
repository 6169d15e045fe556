#include "settings/commands.hpp"

#include "base/logging/log.hpp"

namespace zarn::settings {

namespace {
constexpr std::string_view kTarget = "zarn_lib::settings";

template <class F>
std::expected<void, std::string> change(F&& fn) {
  auto saved = update_settings(std::forward<F>(fn));
  if (!saved) return std::unexpected(saved.error());
  return {};
}
}  // namespace

std::expected<void, std::string> set_start_at_login(const LaunchAtLogin& login, bool enabled) {
  if (enabled) {
    if (auto r = login.enable(); !r) return std::unexpected("Failed to enable autostart: " + r.error());
  } else {
    if (auto r = login.disable(); !r) return std::unexpected("Failed to disable autostart: " + r.error());
  }
  if (auto r = change([&](Settings& s) { s.start_at_login = enabled; }); !r) return r;
  logging::info(kTarget, "[settings] Start at login set to: {}", enabled);
  return {};
}

std::expected<bool, std::string> get_start_at_login(const LaunchAtLogin& login) {
  auto on = login.is_enabled();
  if (!on) return std::unexpected("Failed to check autostart status: " + on.error());
  return *on;
}

std::expected<void, std::string> set_follow_displays(LiveSettings* live, bool enabled) {
  if (auto r = change([&](Settings& s) { s.follow_displays = enabled; }); !r) return r;
  if (live != nullptr) live->set_follow_displays_enabled(enabled);
  return {};
}

std::expected<bool, std::string> get_follow_displays(const LiveSettings* live) {
  if (live != nullptr) return live->follow_displays();
  auto s = load_settings();
  if (!s) return std::unexpected(s.error());
  return s->follow_displays;
}

std::expected<bool, std::string> get_caret_dot_enabled(const LiveSettings* live) {
  if (live != nullptr) return live->caret_dot_enabled();
  auto s = load_settings();
  if (!s) return std::unexpected(s.error());
  return s->caret_dot_enabled;
}

std::expected<FloatingBarStyle, std::string> get_floating_bar_style(const LiveSettings* live) {
  if (live != nullptr) return live->floating_bar_style();
  auto s = load_settings();
  if (!s) return std::unexpected(s.error());
  return s->floating_bar_style;
}

std::expected<void, std::string> set_online_model_id(std::string model_id) {
  return change([&](Settings& s) { s.online_model_id = std::move(model_id); });
}

std::expected<std::string, std::string> get_online_model_id() {
  auto s = load_settings();
  if (!s) return std::unexpected(s.error());
  return std::move(s->online_model_id);
}

std::expected<void, std::string> set_auto_paste_setting(bool value) {
  return change([&](Settings& s) { s.auto_paste = value; });
}

std::expected<bool, std::string> get_auto_paste_setting() {
  auto s = load_settings();
  if (!s) return std::unexpected(s.error());
  return s->auto_paste;
}

std::expected<void, std::string> set_recording_shortcut(ShortcutConfig config) {
  if (auto valid = validate(config); !valid) return valid;
  if (auto r = change([&](Settings& s) { s.recording_shortcut = std::move(config); }); !r) return r;
  logging::info(kTarget, "[settings] Recording shortcut updated");
  return {};
}

std::expected<ShortcutConfig, std::string> get_recording_shortcut() {
  auto s = load_settings();
  if (!s) return std::unexpected(s.error());
  return std::move(s->recording_shortcut);
}

}  // namespace zarn::settings
