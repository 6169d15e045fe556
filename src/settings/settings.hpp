#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "settings/shortcut.hpp"

namespace zarn::settings {

enum class FloatingBarStyle { compact, wide };

// "compact" or "wide"; reading also takes the one-member object form {"wide": null}.
constexpr auto describe(json::Tag<FloatingBarStyle>) {
  return json::enumeration<FloatingBarStyle>(
      "FloatingBarStyle", {{"compact", FloatingBarStyle::compact}, {"wide", FloatingBarStyle::wide}});
}

// "zarn-2"
std::string default_online_model_id();

// The persisted preferences, in file order.
struct Settings {
  bool auto_paste = false;
  std::optional<std::string> selected_device_id;
  std::string online_model_id = default_online_model_id();
  bool follow_displays = false;
  ShortcutConfig recording_shortcut;
  // The last launch-at-login choice; never read back (the system's state is the truth).
  bool start_at_login = false;
  bool caret_dot_enabled = false;
  FloatingBarStyle floating_bar_style = FloatingBarStyle::compact;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// "auto_paste" is required in the file; the members after "selected_device_id" keep their
// defaults when missing.
constexpr auto describe(json::Tag<Settings>) {
  using S = Settings;
  return json::record<S>("Settings", json::field("auto_paste", &S::auto_paste),
                         json::field("selected_device_id", &S::selected_device_id),
                         json::field("online_model_id", &S::online_model_id).or_default(),
                         json::field("follow_displays", &S::follow_displays).or_default(),
                         json::field("recording_shortcut", &S::recording_shortcut).or_default(),
                         json::field("start_at_login", &S::start_at_login).or_default(),
                         json::field("caret_dot_enabled", &S::caret_dot_enabled).or_default(),
                         json::field("floating_bar_style", &S::floating_bar_style).or_default());
}

// The pretty file layout: every member, two-blank indentation, no final newline.
std::string settings_to_file_text(const Settings& settings);
// Strict reading of the file's bytes; the error is the JSON reader's description.
std::expected<Settings, std::string> settings_from_file_text(std::string_view text);

// Legacy identifiers read as "zarn-2", in memory only.
std::string map_legacy_model_id(std::string id);

std::expected<std::filesystem::path, std::string> settings_path();

// Every read of "settings.json" anywhere in the process goes through these, and every
// load-modify-save through `update_settings`: one process-wide lock orders them, so concurrent
// setters never lose each other's change and never share the temporary file.
std::expected<Settings, std::string> load_settings();
std::expected<void, std::string> save_settings(const Settings& settings);

// Loads, applies `change` and saves the whole record, all under the settings lock. Returns the
// record as saved. `change` must not call back into these functions (the lock is not recursive).
std::expected<Settings, std::string> update_settings(const std::function<void(Settings&)>& change);

}  // namespace zarn::settings
