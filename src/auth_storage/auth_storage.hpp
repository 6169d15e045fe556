#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "auth_storage/lock.hpp"
#include "base/fs/syscalls.hpp"
#include "base/result/result.hpp"

namespace zarn::auth_storage {

inline constexpr std::string_view kMigrationMarkerKey = "__legacyAuthMigrationDone";
inline constexpr std::string_view kAccountTokenKey = "__convexAuthJWT_zarndesktopauth";

using AuthMap = std::map<std::string, std::string>;

// The token file's name in the configuration folder "Zarn".
inline constexpr std::string_view kFileName = "auth-storage.json";

// Unlocked file operations on the token file; callers hold the store's lock. The folder is
// created (with missing parents) on every call, reads included. `sys` is the file-system layer
// (tests fail single calls).
Result<AuthMap> load_map(const std::filesystem::path& file, fs::Syscalls& sys = fs::system_calls());
// Refuses a map whose file would be past the read cap, so one large value cannot make every
// later read of the file fail.
Result<void> save_map(const std::filesystem::path& file, const AuthMap& map,
                      fs::Syscalls& sys = fs::system_calls());

// What fault tests hand to a TokenStore; the product passes neither.
struct TokenStoreOptions {
  // Runs inside the lock, after the map was loaded and before the cycle's own step; a throw
  // breaks the lock.
  std::function<void()> inside_lock;
  fs::Syscalls* syscalls = nullptr;
};

// The account token store: every read-modify-write cycle of the token file runs under its one
// lock. The process keeps one store, made by the assembly and handed to whoever reads tokens.
class TokenStore {
 public:
  using Options = TokenStoreOptions;

  // `file` is the token file ("auth-storage.json" in the configuration folder), or why the
  // folder is unknown, which every operation then answers. The temporary files of a save that
  // was killed before its rename (they may hold a token) are removed here, at start.
  explicit TokenStore(Result<std::filesystem::path> file, Options options = {});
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

  fs::Syscalls& syscalls() const { return options_.syscalls ? *options_.syscalls : fs::system_calls(); }

  const Result<std::filesystem::path> file_;
  Options options_;
  StoreLock lock_;
};

}  // namespace zarn::auth_storage
