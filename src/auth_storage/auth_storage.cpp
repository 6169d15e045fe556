#include "auth_storage/auth_storage.hpp"

#include <mutex>

#include "auth_storage/lock.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/logging/log.hpp"
#include "settings/config_dir.hpp"
#include "settings/file_replace.hpp"

namespace zarn::auth_storage {

namespace {

constexpr std::string_view kTarget = "zarn_lib::auth_storage";

#ifdef ZARN_TEST_SEAMS
std::mutex g_hook_lock;
std::function<void()> g_inside_lock_hook;

void run_inside_lock_hook() {
  std::function<void()> hook;
  {
    std::lock_guard guard(g_hook_lock);
    hook = g_inside_lock_hook;
  }
  if (hook) hook();
}
#else
void run_inside_lock_hook() {}
#endif

// Every command: take the lock, load, then the command's own step.
template <class Fn>
auto locked_with_map(Fn&& fn) {
  return store_lock().run([&]() -> std::invoke_result_t<Fn, AuthMap&> {
    auto map = load_map();
    if (!map) return std::unexpected(map.error());
    run_inside_lock_hook();
    return fn(*map);
  });
}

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

StoreLock& store_lock() {
  static StoreLock lock;
  return lock;
}

std::expected<std::filesystem::path, std::string> auth_storage_path() {
  auto dir = settings::app_config_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "auth-storage.json";
}

std::expected<AuthMap, std::string> load_map() {
  auto path = auth_storage_path();
  if (!path) return std::unexpected(path.error());
  auto read = settings::read_whole_file(*path);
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

std::expected<void, std::string> save_map(const AuthMap& map) {
  auto path = auth_storage_path();
  if (!path) return std::unexpected(path.error());
  return settings::replace_file(*path, json::write_text_pretty(map),
                                {.missing_dir_text = "auth storage dir missing",
                                 .access = settings::FileAccess::owner_only,
                                 .permission_error_prefix = "Failed to set auth storage permissions: "});
}

std::expected<std::optional<std::string>, std::string> auth_storage_get(const std::string& key) {
  return locked_with_map([&](AuthMap& map) -> std::expected<std::optional<std::string>, std::string> {
    auto it = map.find(key);
    if (it == map.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  });
}

std::expected<void, std::string> auth_storage_set(const std::string& key, const std::string& value) {
  return locked_with_map([&](AuthMap& map) {
    map.insert_or_assign(key, value);
    return save_map(map);
  });
}

std::expected<void, std::string> auth_storage_remove(const std::string& key) {
  return locked_with_map([&](AuthMap& map) {
    map.erase(key);
    return save_map(map);
  });
}

std::expected<bool, std::string> auth_storage_seed_if_empty(const AuthMap& entries) {
  return locked_with_map([&](AuthMap& map) -> std::expected<bool, std::string> {
    const std::string marker(kMigrationMarkerKey);
    if (map.contains(marker)) return false;
    bool seeded = true;
    for (const auto& [key, _] : entries) {
      if (map.contains(key)) {
        seeded = false;
        break;
      }
    }
    if (seeded) {
      for (const auto& [key, value] : entries) map.insert_or_assign(key, value);
    }
    map.insert_or_assign(marker, "1");
    if (auto saved = save_map(map); !saved) return std::unexpected(saved.error());
    return seeded;
  });
}

std::expected<std::optional<std::string>, std::string> current_jwt() {
  auto stored = auth_storage_get(std::string(kAccountTokenKey));
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::optional<std::string>{};
  // Trimmed outside the lock.
  const std::string_view token = trim_whitespace(**stored);
  if (token.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(token)};
}

#ifdef ZARN_TEST_SEAMS
namespace testing {
void set_inside_lock_hook(std::function<void()> hook) {
  std::lock_guard guard(g_hook_lock);
  g_inside_lock_hook = std::move(hook);
}
}  // namespace testing
#endif

}  // namespace zarn::auth_storage
