#include "settings/settings.hpp"

#include <array>
#include <mutex>

#include "base/logging/log.hpp"
#include "base/result/result.hpp"
#include "settings/config_dir.hpp"
#include "settings/file_replace.hpp"

namespace zarn::settings {

namespace {

constexpr std::string_view kTarget = "zarn_lib::settings";
constexpr std::array<std::string_view, 2> kStyleNames{"compact", "wide"};
constexpr std::array<std::string_view, 5> kLegacyModelIds{"groq", "zarn-1", "online-model-1",
                                                          "online-model-2", "online-model-3"};

// Orders every load-modify-save of "settings.json" in the process, and keeps two writers off the
// one temporary file.
std::mutex& settings_lock() {
  static std::mutex m;
  return m;
}

json::Result<FloatingBarStyle> read_style(const json::Value& v) {
  auto index = json::read_variant_index(v, kStyleNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<FloatingBarStyle>(*index);
}

std::expected<void, std::string> save_unlocked(const Settings& settings) {
  const auto path = TRY(settings_path());
  return replace_file(path, settings_to_file_text(settings), {.missing_dir_text = "settings dir missing"});
}

// Keeps the unreadable file as "settings.json.invalid" so its values can be recovered by hand.
std::expected<void, std::string> keep_invalid(const std::filesystem::path& path) {
  auto kept = path;
  kept += ".invalid";
  std::error_code ec;
  std::filesystem::rename(path, kept, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return {};
}

std::expected<Settings, std::string> load_unlocked() {
  const auto path = TRY(settings_path());
  auto read = read_whole_file(path);
  if (read.outcome != ReadOutcome::read || read.bytes.empty()) return Settings{};

  auto parsed = settings_from_file_text(read.bytes);
  if (!parsed) {
    logging::warn(kTarget, "[settings] Failed to parse settings, using defaults: {}", parsed.error());
    if (auto kept = keep_invalid(path); !kept) {
      // Without a copy, writing defaults would destroy the user's only record of the values.
      logging::warn(kTarget, "[settings] Failed to keep invalid settings, leaving the file as it is: {}",
                    kept.error());
      return Settings{};
    }
    if (auto saved = save_unlocked(Settings{}); !saved) {
      logging::warn(kTarget, "[settings] Failed to save default settings: {}", saved.error());
    }
    return Settings{};
  }
  parsed->online_model_id = map_legacy_model_id(std::move(parsed->online_model_id));
  return std::move(*parsed);
}

}  // namespace

std::string_view floating_bar_style_name(FloatingBarStyle style) {
  return kStyleNames[static_cast<std::size_t>(style)];
}

std::optional<FloatingBarStyle> floating_bar_style_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kStyleNames.size(); ++i) {
    if (kStyleNames[i] == name) return static_cast<FloatingBarStyle>(i);
  }
  return std::nullopt;
}

json::Value write_json(FloatingBarStyle style) { return json::Value(floating_bar_style_name(style)); }

json::Result<FloatingBarStyle> read_json(const json::Value& v, json::Tag<FloatingBarStyle>) {
  return read_style(v);
}

std::string default_online_model_id() { return "zarn-2"; }

std::string map_legacy_model_id(std::string id) {
  for (auto legacy : kLegacyModelIds) {
    if (id == legacy) return default_online_model_id();
  }
  return id;
}

std::string settings_to_file_text(const Settings& s) {
  json::Value out = json::Value::object();
  out.push("auto_paste", s.auto_paste);
  out.push("selected_device_id", json::to_value(s.selected_device_id));
  out.push("online_model_id", s.online_model_id);
  out.push("follow_displays", s.follow_displays);
  out.push("recording_shortcut", json::to_value(s.recording_shortcut));
  out.push("start_at_login", s.start_at_login);
  out.push("caret_dot_enabled", s.caret_dot_enabled);
  out.push("floating_bar_style", write_json(s.floating_bar_style));
  return json::dump_pretty(out);
}

std::expected<Settings, std::string> settings_from_file_text(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error().to_string());
  Settings s;
  using json::Missing;
  auto ok = json::StructReader("Settings")
                .field("auto_paste", s.auto_paste)
                .field("selected_device_id", s.selected_device_id)
                .field("online_model_id", s.online_model_id, Missing::Default)
                .field("follow_displays", s.follow_displays, Missing::Default)
                .field("recording_shortcut", s.recording_shortcut, Missing::Default)
                .field("start_at_login", s.start_at_login, Missing::Default)
                .field("caret_dot_enabled", s.caret_dot_enabled, Missing::Default)
                .field_with("floating_bar_style", s.floating_bar_style, read_style, Missing::Default)
                .read(*value);
  if (!ok) return std::unexpected(ok.error().to_string());
  return s;
}

std::expected<std::filesystem::path, std::string> settings_path() {
  return TRY(app_config_dir()) / "settings.json";
}

std::expected<Settings, std::string> load_settings() {
  std::lock_guard guard(settings_lock());
  return load_unlocked();
}

std::expected<void, std::string> save_settings(const Settings& settings) {
  std::lock_guard guard(settings_lock());
  return save_unlocked(settings);
}

std::expected<Settings, std::string> update_settings(const std::function<void(Settings&)>& change) {
  std::lock_guard guard(settings_lock());
  auto settings = load_unlocked();
  if (!settings) return settings;
  change(*settings);
  TRY(save_unlocked(*settings));
  return settings;
}

}  // namespace zarn::settings
