#include "base/paths/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "base/fs/fs.hpp"
#include "base/result/result.hpp"

namespace zarn::paths {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// XDG base folders must be absolute; a relative value is ignored as the XDG rules say.
PathResult xdg_base(const char* var, const char* fallback_under_home) {
  if (auto v = env(var); v && fs::path(*v).is_absolute()) return fs::path(*v);
  auto home = home_dir();
  if (!home) return home;
  return *home / fallback_under_home;
}

std::string errno_text(int err) { return std::strerror(err); }

Result<void> mkdir_private_chain(const fs::path& dir) {
  // Create missing ancestors 0700 too: a fresh ~/.cache should not be world-readable.
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) return std::unexpected("Cannot inspect " + p.string() + ": " + errno_text(errno));
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected("Cannot create " + it->string() + ": " + errno_text(errno));
  }
  return {};
}

}  // namespace

PathResult home_dir() {
  if (auto h = env("HOME"); h && fs::path(*h).is_absolute()) return fs::path(*h);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && fs::path(found->pw_dir).is_absolute()) {
    return fs::path(found->pw_dir);
  }
  return std::unexpected(std::string("Could not determine the home directory"));
}

PathResult config_dir() {
  auto base = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!base) return std::unexpected("Could not resolve the config directory: " + base.error());
  return *base / kConfigFolderName;
}

PathResult app_data_dir() {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return std::unexpected("Could not resolve the app data directory: " + base.error());
  return *base / kBundleIdentifier;
}

PathResult log_dir() {
  auto base = xdg_base("XDG_STATE_HOME", ".local/state");
  if (!base) return std::unexpected("Could not resolve the log directory: " + base.error());
  return *base / kBundleIdentifier;
}

PathResult cache_home() { return xdg_base("XDG_CACHE_HOME", ".cache"); }

PathResult cache_dir() { return TRY(cache_home()) / kBundleIdentifier; }

PathResult runtime_dir() {
  if (auto run = env("XDG_RUNTIME_DIR"); run && run->front() == '/') return fs::path(*run);
  auto tmp = env("TMPDIR");
  fs::path dir =
      fs::path(tmp && tmp->front() == '/' ? *tmp : "/tmp") / ("zarn-" + std::to_string(::getuid()));
  TRY(ensure_private_dir(dir));
  return dir;
}

namespace {

PathResult private_temp_dir() {
  auto base = cache_home();
  if (!base) return std::unexpected("Could not resolve the temporary directory: " + base.error());
  fs::path app = *base / kBundleIdentifier;
  fs::path tmp = app / "tmp";
  auto prepare = [&]() -> Result<void> {
    TRY(mkdir_private_chain(*base));
    TRY(ensure_private_dir(app));
    return ensure_private_dir(tmp);
  };
  if (auto r = prepare(); !r)
    return std::unexpected("Could not prepare the temporary directory: " + r.error());
  return tmp;
}

// Why `dir`, our folder under the shared root, cannot be ours; nothing when it is ours or absent.
std::optional<std::string> refusal_of(const fs::path& dir) {
  struct stat seen{};
  if (::lstat(dir.c_str(), &seen) != 0 && errno == ENOENT) return std::nullopt;
  auto ours = zarn::fs::ensure_private_dir(dir, zarn::fs::Create::No);
  if (ours) return std::nullopt;
  return ours.error();
}

}  // namespace

PathResult temp_dir() {
  auto shared = env("TMPDIR");
  if (!shared) return private_temp_dir();
  // Another user's folder (or link) planted where ours goes is never used, but neither may it
  // stop recording: our files then go to the private folder.
  if (refusal_of(fs::path(*shared) / kTempFolderName)) return private_temp_dir();
  return fs::path(*shared);
}

std::optional<std::string> refused_shared_temp_folder() {
  auto shared = env("TMPDIR");
  if (!shared) return std::nullopt;
  return refusal_of(fs::path(*shared) / kTempFolderName);
}

PathResult zarn_temp_dir() {
  const fs::path root = TRY(temp_dir());
  const fs::path dir = root / kTempFolderName;
  auto r = ensure_private_dir(dir);
  if (r) return dir;
  // Planted between the choice of root and this check: chosen again, the root is the private one.
  if (auto again = temp_dir(); again && *again != root) {
    if (ensure_private_dir(*again / kTempFolderName)) return *again / kTempFolderName;
  }
  return std::unexpected("Could not prepare the temporary directory: " + r.error());
}

namespace {

// One value of user-dirs.dirs: a double-quoted "$HOME/..." or absolute path with \-escapes.
std::optional<fs::path> parse_user_dir_value(std::string_view raw, const fs::path& home) {
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r'))
    raw.remove_suffix(1);
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
  raw = raw.substr(1, raw.size() - 2);
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      value += raw[++i];
    } else {
      value += raw[i];
    }
  }
  if (value.starts_with("$HOME")) {
    std::string rest = value.substr(5);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return rest.empty() ? home : home / rest;
  }
  if (fs::path(value).is_absolute()) return fs::path(value);
  return std::nullopt;
}

}  // namespace

PathResult downloads_dir() {
  auto home = home_dir();
  if (!home) return std::unexpected("Could not resolve the Downloads folder: " + home.error());
  auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  if (config) {
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    std::optional<fs::path> found;
    while (std::getline(in, line)) {
      std::string_view l = line;
      while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
      constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
      if (!l.starts_with(key)) continue;
      // The last assignment wins, as when the file is sourced by a shell.
      if (auto p = parse_user_dir_value(l.substr(key.size()), *home)) found = *p;
    }
    if (found) return *found;
  }
  return *home / "Downloads";
}

Result<void> ensure_private_dir(const fs::path& dir) {
  return zarn::fs::ensure_private_dir(dir, zarn::fs::Create::Yes);
}

}  // namespace zarn::paths
