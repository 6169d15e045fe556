/*
 * Reads and changes single settings. A setter passes a small change function to the store's update
 * and returns at once on an error, so live copies and log lines follow only a successful update.
 * Where a getter accepts a live object and has one, it answers from that and leaves the store
 * alone; otherwise it loads the record. The login getter is the exception, since it asks the login
 * service.
 */
#include "settings/commands.hpp"

#include "base/logging/log.hpp"
#include "base/result/result.hpp"

namespace zarn::settings {

namespace {
constexpr std::string_view kTarget = "zarn_lib::settings";

// Drops the value of a successful update and passes its error on. The functions given here capture
// their setter's arguments by reference, so the update must call them before it returns.
template <class F>
Result<void> change(SettingsStore& store, F&& fn) {
  TRY(store.update(std::forward<F>(fn)));
  return {};
}
}  // namespace

// The login entry changes before the store does, so a failed enable or disable leaves the saved
// setting as it was.
Result<void> set_start_at_login(SettingsStore& store, const LaunchAtLogin& login, bool enabled) {
  if (enabled) {
    if (auto r = login.enable(); !r) return std::unexpected("Failed to enable autostart: " + r.error());
  } else {
    if (auto r = login.disable(); !r) return std::unexpected("Failed to disable autostart: " + r.error());
  }
  TRY(change(store, [&](Settings& s) { s.start_at_login = enabled; }));
  logging::info(kTarget, "[settings] Start at login set to: {}", enabled);
  return {};
}

// Does not consult the saved `start_at_login`, so the answer can differ from it.
Result<bool> get_start_at_login(const LaunchAtLogin& login) {
  auto on = login.is_enabled();
  if (!on) return std::unexpected("Failed to check autostart status: " + on.error());
  return *on;
}

Result<void> set_follow_displays(SettingsStore& store, LiveSettings* live, bool enabled) {
  TRY(change(store, [&](Settings& s) { s.follow_displays = enabled; }));
  if (live != nullptr) live->set_follow_displays_enabled(enabled);
  return {};
}

Result<bool> get_follow_displays(SettingsStore& store, const LiveSettings* live) {
  if (live != nullptr) return live->follow_displays();
  return TRY(store.load()).follow_displays;
}

Result<void> set_caret_dot_enabled(SettingsStore& store, LiveSettings* live,
                                   const std::function<void(bool)>& follow_caret, bool enabled) {
  TRY(change(store, [&](Settings& s) { s.caret_dot_enabled = enabled; }));
  if (live != nullptr) live->set_caret_dot_enabled(enabled);
  // An empty function is skipped, because calling one would throw.
  if (follow_caret) follow_caret(enabled);
  return {};
}

Result<bool> get_caret_dot_enabled(SettingsStore& store, const LiveSettings* live) {
  if (live != nullptr) return live->caret_dot_enabled();
  return TRY(store.load()).caret_dot_enabled;
}

Result<FloatingBarStyle> get_floating_bar_style(SettingsStore& store, const LiveSettings* live) {
  if (live != nullptr) return live->floating_bar_style();
  return TRY(store.load()).floating_bar_style;
}

Result<void> set_online_model_id(SettingsStore& store, std::string model_id) {
  // The id is moved into the record, so this change function is good for one call only.
  return change(store, [&](Settings& s) { s.online_model_id = std::move(model_id); });
}

Result<std::string> get_online_model_id(SettingsStore& store) { return TRY(store.load()).online_model_id; }

Result<void> set_auto_paste_setting(SettingsStore& store, bool value) {
  return change(store, [&](Settings& s) { s.auto_paste = value; });
}

Result<bool> get_auto_paste_setting(SettingsStore& store) { return TRY(store.load()).auto_paste; }

Result<void> set_recording_shortcut(SettingsStore& store, ShortcutConfig config) {
  // Checked before the store is touched: an invalid shortcut leaves the saved one in place.
  TRY(validate(config));
  TRY(change(store, [&](Settings& s) { s.recording_shortcut = std::move(config); }));
  logging::info(kTarget, "[settings] Recording shortcut updated");
  return {};
}

Result<ShortcutConfig> get_recording_shortcut(SettingsStore& store) {
  return TRY(store.load()).recording_shortcut;
}

}  // namespace zarn::settings
