#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::auth_storage {

inline constexpr std::string_view kMigrationMarkerKey = "__legacyAuthMigrationDone";
inline constexpr std::string_view kAccountTokenKey = "__convexAuthJWT_zarndesktopauth";

using AuthMap = std::map<std::string, std::string>;

// "auth-storage.json" in the folder "Zarn" (created on every call).
std::expected<std::filesystem::path, std::string> auth_storage_path();

// Unlocked file operations; callers hold store_lock().
std::expected<AuthMap, std::string> load_map();
std::expected<void, std::string> save_map(const AuthMap& map);

// Command bodies ("auth_storage_get" [key], "auth_storage_set" [key, value],
// "auth_storage_remove" [key], "auth_storage_seed_if_empty" [entries]).
std::expected<std::optional<std::string>, std::string> auth_storage_get(const std::string& key);
std::expected<void, std::string> auth_storage_set(const std::string& key, const std::string& value);
std::expected<void, std::string> auth_storage_remove(const std::string& key);
std::expected<bool, std::string> auth_storage_seed_if_empty(const AuthMap& entries);

// The signed-in account's session token, trimmed; none when absent or blank.
std::expected<std::optional<std::string>, std::string> current_jwt();

// Removes Unicode white space at both ends.
std::string_view trim_whitespace(std::string_view s);

#ifdef ZARN_TEST_SEAMS
namespace testing {
// Called while the lock is held, after the map was loaded; a throw marks the lock broken.
void set_inside_lock_hook(std::function<void()> hook);
}  // namespace testing
#endif

}  // namespace zarn::auth_storage
