/*
 * Loads and saves the preferences as JSON text, through a store whose one mutex covers each whole
 * operation. The helpers ending in _unlocked take no lock themselves, so update can chain load,
 * change and save under a single hold. Text that does not parse is moved aside and replaced by
 * defaults, so a damaged file does not make a load fail.
 */
#include "settings/settings.hpp"

#include <array>
#include <mutex>

#include "base/fs/fs.hpp"
#include "base/logging/log.hpp"
#include "base/result/result.hpp"
#include "settings/config_dir.hpp"

namespace zarn::settings {

namespace {

constexpr std::string_view kTarget = "zarn_lib::settings";
constexpr std::array<std::string_view, 5> kLegacyModelIds{"groq", "zarn-1", "online-model-1",
                                                          "online-model-2", "online-model-3"};

Result<void> save_unlocked(const Settings& settings) {
  const auto path = TRY(settings_path());
  return fs::replace_file(path, settings_to_file_text(settings), 0666);
}

// Keeps the unreadable file as "settings.json.invalid" so its values can be recovered by hand.
Result<void> keep_invalid(const std::filesystem::path& path) {
  auto kept = path;
  kept += ".invalid";
  std::error_code ec;
  // Renaming replaces a file kept earlier, so just the latest unreadable text survives.
  std::filesystem::rename(path, kept, ec);
  if (ec) return std::unexpected(fs::os_error_text(ec.value()));
  return {};
}

Result<Settings> load_unlocked() {
  const auto path = TRY(settings_path());
  auto read = fs::read_file(path);
  // Defaults are returned here without being written, so a first run creates no file until
  // something saves.
  if (!read || read->empty()) return Settings{};

  auto parsed = settings_from_file_text(*read);
  if (!parsed) {
    logging::warn(kTarget, "[settings] Failed to parse settings, using defaults: {}", parsed.error());
    if (auto kept = keep_invalid(path); !kept) {
      // Without a copy, writing defaults would destroy the user's only record of the values.
      logging::warn(kTarget, "[settings] Failed to keep invalid settings, leaving the file as it is: {}",
                    kept.error());
      return Settings{};
    }
    // Runs after the rename, so the old text is already kept under its other name. A failed save
    // still returns defaults.
    if (auto saved = save_unlocked(Settings{}); !saved) {
      logging::warn(kTarget, "[settings] Failed to save default settings: {}", saved.error());
    }
    return Settings{};
  }
  // A file naming "groq" loads as "zarn-2"; the file itself keeps the old name until the record is
  // next saved.
  parsed->online_model_id = map_legacy_model_id(std::move(parsed->online_model_id));
  return std::move(*parsed);
}

}  // namespace

std::string default_online_model_id() { return "zarn-2"; }

std::string map_legacy_model_id(std::string id) {
  for (auto legacy : kLegacyModelIds) {
    if (id == legacy) return default_online_model_id();
  }
  return id;
}

std::string settings_to_file_text(const Settings& s) { return json::dump_pretty(json::to_value(s)); }

Result<Settings> settings_from_file_text(std::string_view text) {
  auto settings = json::read_text<Settings>(text);
  if (!settings) return std::unexpected(settings.error().to_string());
  return std::move(*settings);
}

Result<std::filesystem::path> settings_path() { return TRY(app_config_dir()) / "settings.json"; }

Result<Settings> SettingsStore::load() {
  std::lock_guard guard(mu_);
  return load_unlocked();
}

Result<void> SettingsStore::save(const Settings& settings) {
  std::lock_guard guard(mu_);
  return save_unlocked(settings);
}

Result<Settings> SettingsStore::update(const std::function<void(Settings&)>& change) {
  std::lock_guard guard(mu_);
  auto settings = load_unlocked();
  if (!settings) return settings;
  change(*settings);
  // A failed save returns its error instead of the record, so the caller does not take the change
  // as stored.
  TRY(save_unlocked(*settings));
  return settings;
}

}  // namespace zarn::settings
