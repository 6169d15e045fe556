#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "auth_storage/lock.hpp"
#include "base/result/result.hpp"

namespace zarn::auth_storage {

inline constexpr std::string_view kMigrationMarkerKey = "__legacyAuthMigrationDone";
inline constexpr std::string_view kAccountTokenKey = "__convexAuthJWT_zarndesktopauth";

using AuthMap = std::map<std::string, std::string>;

// "auth-storage.json" in the folder "Zarn" (created on every call).
Result<std::filesystem::path> auth_storage_path();

// Unlocked file operations on "auth-storage.json"; callers hold the store's lock.
Result<AuthMap> load_map();
Result<void> save_map(const AuthMap& map);

// Removes Unicode white space at both ends.
std::string_view trim_whitespace(std::string_view s);

// The account token store: every read-modify-write cycle of the token file runs under its one
// lock. The process keeps one store, made by the assembly and handed to whoever reads tokens.
class TokenStore {
 public:
  struct Options {
    // Runs inside the lock, after the map was loaded and before the cycle's own step; a throw
    // breaks the lock. Fault tests use it; the product passes none.
    std::function<void()> inside_lock;
  };

  TokenStore() = default;
  explicit TokenStore(Options options) : options_(std::move(options)) {}
  TokenStore(const TokenStore&) = delete;
  TokenStore& operator=(const TokenStore&) = delete;

  // "auth_storage_get" [key], "auth_storage_set" [key, value], "auth_storage_remove" [key],
  // "auth_storage_seed_if_empty" [entries].
  Result<std::optional<std::string>> get(const std::string& key);
  Result<void> set(const std::string& key, const std::string& value);
  Result<void> remove(const std::string& key);
  Result<bool> seed_if_empty(const AuthMap& entries);

  // The signed-in account's session token, trimmed; none when absent or blank.
  Result<std::optional<std::string>> current_jwt();

 private:
  template <class Fn>
  auto locked_with_map(Fn&& fn);

  Options options_;
  StoreLock lock_;
};

}  // namespace zarn::auth_storage
