#pragma once

// Which plugin commands a page may call, by window label and origin, and the argument scopes
// the file and opener plugins check against.

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.hpp"

namespace zarn::shell {

// Remote development servers get plugin rights only in development builds.
enum class DevOrigins { Refused, Allowed };

// '*' matches any run of characters; used for the opener's address patterns.
bool glob_match(std::string_view pattern, std::string_view text);

// What a page wants of a path: to read it, or to change it (write, remove, rename). A root of the
// scope may be read but never changed: removing or replacing it would take everything inside.
enum class ScopeUse { Read, Change };

// Absolute paths with "." and ".." resolved by name, never through the disk: "/a/b/../c" is
// "/a/c" and ".." at the top stays at "/". A relative path is returned as it is.
std::filesystem::path lexically_resolved(const std::filesystem::path& path);

class FsScope {
 public:
  FsScope() = default;
  explicit FsScope(std::vector<std::filesystem::path> roots) : roots_(std::move(roots)) {}

  // The path, resolved by name, when it lies inside one of the roots (or is a root, for Read).
  // Roots are taken as named, not through links. A root that exists must be a real folder of
  // this user, and no existing part of the path below the root may be a symbolic link: a link
  // planted inside the scope would point the page anywhere.
  Result<std::filesystem::path> admit(std::string_view path, ScopeUse use) const;
  const std::vector<std::filesystem::path>& roots() const { return roots_; }

 private:
  std::vector<std::filesystem::path> roots_;
};

class Capability {
 public:
  Capability(std::vector<std::string> windows, std::string app_origin,
             std::vector<std::string> remote_origins, std::set<std::string, std::less<>> commands,
             std::vector<std::string> opener_scope, std::vector<std::string> fs_scope_entries,
             DevOrigins dev);

  // The resolved capability of the application's four windows.
  static Capability standard(std::string app_origin, DevOrigins dev);

  // Ok when the page of `label` at `origin` may call the plugin command; else the error text.
  Result<void> check(std::string_view label, std::string_view origin, std::string_view command) const;
  bool origin_granted(std::string_view origin) const;
  bool url_allowed(std::string_view url) const;

  const std::set<std::string, std::less<>>& commands() const { return commands_; }
  // Entries such as "$APPDATA/meeting-audio/**", resolved by `fs_scope`.
  const std::vector<std::string>& fs_scope_entries() const { return fs_scope_entries_; }
  FsScope fs_scope(const std::filesystem::path& app_data_dir, const std::filesystem::path& temp_dir) const;

 private:
  std::vector<std::string> windows_;
  std::string app_origin_;
  std::vector<std::string> remote_origins_;
  std::set<std::string, std::less<>> commands_;
  std::vector<std::string> opener_scope_;
  std::vector<std::string> fs_scope_entries_;
  DevOrigins dev_;
};

// Scope entries such as "$APPDATA/meeting-audio/**" or "$TEMP/zarn/**" over the real folders.
FsScope scope_from_entries(const std::vector<std::string>& entries, const std::filesystem::path& app_data_dir,
                           const std::filesystem::path& temp_dir);

// The origin ("scheme://host[:port]") of an address, or "" when it has none.
std::string origin_of(std::string_view url);

}  // namespace zarn::shell
