#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result/result.hpp"
#include "settings/shortcut.hpp"

namespace zarn::settings {

enum class FloatingBarStyle { Compact, Wide };

// "compact" or "wide"; reading also takes the one-member object form {"wide": null}.
constexpr auto describe(json::Tag<FloatingBarStyle>) {
  return json::enumeration<FloatingBarStyle>(
      "FloatingBarStyle", {{"compact", FloatingBarStyle::Compact}, {"wide", FloatingBarStyle::Wide}});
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
  FloatingBarStyle floating_bar_style = FloatingBarStyle::Compact;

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
Result<Settings> settings_from_file_text(std::string_view text);

// Legacy identifiers read as "zarn-2", in memory only.
std::string map_legacy_model_id(std::string id);

Result<std::filesystem::path> settings_path();

// "settings.json": every read of the file in the process goes through the one store the
// composition root builds, and every load-modify-save through its `update`: the store's lock
// orders them, so concurrent setters never lose each other's change and never share the
// temporary file.
class SettingsStore {
 public:
  SettingsStore() = default;
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  Result<Settings> load();
  Result<void> save(const Settings& settings);
  // Loads, applies `change` and saves the whole record, all under the lock. Returns the record
  // as saved. `change` must not call back into the store (the lock is not recursive).
  Result<Settings> update(const std::function<void(Settings&)>& change);

 private:
  std::mutex mu_;
};

}  // namespace zarn::settings
