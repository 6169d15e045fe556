#include "auth_storage/auth_storage.hpp"

#include <algorithm>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/logging/log.hpp"
#include "settings/config_dir.hpp"
#include "settings/file_replace.hpp"

namespace zarn::auth_storage {

namespace {

constexpr std::string_view kTarget = "zarn_lib::auth_storage";

// Length of the Unicode white-space character starting at `s`, or 0.
std::size_t space_at_start(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  if (b(0) == ' ' || (b(0) >= 0x09 && b(0) <= 0x0D)) return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (b(0) == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) &&
      b(2) >= 0x80)
    return 3;
  if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

std::size_t space_at_end(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (space_at_start(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

// The reader's message quotes the values it refuses ("string \"…\"", "integer `…`"); in this
// file those may be tokens, which never reach the log.
std::string without_values(std::string_view message) {
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < message.size() && message[j] != '"') j += message[j] == '\\' ? 2 : 1;
      out += "\"<redacted>\"";
      i = j;
    } else if (c == '`' && (out.ends_with("integer ") || out.ends_with("floating point "))) {
      const std::size_t j = message.find('`', i + 1);
      out += "`<redacted>`";
      i = j == std::string_view::npos ? message.size() : j;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string_view trim_whitespace(std::string_view s) {
  while (std::size_t n = space_at_start(s)) s.remove_prefix(n);
  while (std::size_t n = space_at_end(s)) s.remove_suffix(n);
  return s;
}

Result<std::filesystem::path> auth_storage_path() {
  return TRY(settings::app_config_dir()) / "auth-storage.json";
}

Result<AuthMap> load_map() {
  const auto path = TRY(auth_storage_path());
  auto read = settings::read_whole_file(path);
  if (read.outcome == settings::ReadOutcome::missing) return AuthMap{};
  if (read.outcome == settings::ReadOutcome::failed) return std::unexpected(read.error);
  if (read.bytes.empty()) return AuthMap{};
  auto map = json::read_text<AuthMap>(read.bytes);
  if (!map) {
    // The file is left as it is; the next save replaces it.
    logging::warn(kTarget, "[auth-storage] Failed to parse auth storage, using empty map: {}",
                  without_values(map.error().to_string()));
    return AuthMap{};
  }
  return std::move(*map);
}

Result<void> save_map(const AuthMap& map) {
  const auto path = TRY(auth_storage_path());
  return settings::replace_file(path, json::write_text_pretty(map),
                                {.missing_dir_text = "auth storage dir missing",
                                 .access = settings::FileAccess::owner_only,
                                 .permission_error_prefix = "Failed to set auth storage permissions: "});
}

template <class Fn>
auto TokenStore::locked_with_map(Fn&& fn) {
  // Every command: take the lock, load, then the command's own step.
  return lock_.run([&]() -> std::invoke_result_t<Fn, AuthMap&> {
    auto map = TRY(load_map());
    if (options_.inside_lock) options_.inside_lock();
    return fn(map);
  });
}

Result<std::optional<std::string>> TokenStore::get(const std::string& key) {
  return locked_with_map([&](AuthMap& map) -> Result<std::optional<std::string>> {
    auto it = map.find(key);
    if (it == map.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  });
}

Result<void> TokenStore::set(const std::string& key, const std::string& value) {
  return locked_with_map([&](AuthMap& map) {
    map.insert_or_assign(key, value);
    return save_map(map);
  });
}

Result<void> TokenStore::remove(const std::string& key) {
  return locked_with_map([&](AuthMap& map) {
    map.erase(key);
    return save_map(map);
  });
}

Result<bool> TokenStore::seed_if_empty(const AuthMap& entries) {
  return locked_with_map([&](AuthMap& map) -> Result<bool> {
    const std::string marker(kMigrationMarkerKey);
    if (map.contains(marker)) return false;
    const bool seeded =
        std::ranges::none_of(entries, [&](const auto& entry) { return map.contains(entry.first); });
    if (seeded) {
      for (const auto& [key, value] : entries) map.insert_or_assign(key, value);
    }
    map.insert_or_assign(marker, "1");
    TRY(save_map(map));
    return seeded;
  });
}

Result<std::optional<std::string>> TokenStore::current_jwt() {
  auto stored = TRY(get(std::string(kAccountTokenKey)));
  if (!stored) return std::optional<std::string>{};
  // Trimmed outside the lock.
  const std::string_view token = trim_whitespace(*stored);
  if (token.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(token)};
}

}  // namespace zarn::auth_storage
