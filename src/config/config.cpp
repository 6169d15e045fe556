/*
 * Builds the process-wide configuration once, from environment variables, a ".env" file and
 * built-in defaults. The order matters: build settles the environment name, then load_dotenv adds
 * variables that are not yet set, and the remaining settings are read after that, so the file can
 * supply them. CONFIG runs this on first use and returns the same object from then on.
 */
#include "config/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/logging/text.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "config/dotenv.hpp"
#include "config/endpoints.hpp"

namespace zarn::config {
namespace {

namespace lg = zarn::logging;
constexpr std::string_view kTarget = lg::targets::kConfig;

// A variable counts when it exists and is valid UTF-8; its value is taken unchanged.
std::optional<std::string> env_var(const char* name) {
  // The text is copied out at once, because a later setenv may invalidate the pointer from getenv.
  // A variable set to an empty string still counts as present.
  const char* v = std::getenv(name);
  if (v == nullptr || !zarn::text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string_view trim(std::string_view s) { return zarn::text::trim_white_space(s); }

// A URL variable yields its untrimmed text when its trimmed form is not blank.
std::optional<std::string> url_var(const char* name) {
  auto v = env_var(name);
  if (!v || trim(*v).empty()) return std::nullopt;
  return v;
}

// Returns an empty view when no check objects. By the last test, mode 0644 passes while 0664 is
// refused.
std::string_view unsafe_reason(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid()) return "owned by another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  return {};
}

std::string read_fd(int fd) {
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Keep only the whole lines read before the error: loading stops there.
      std::size_t lf = text.rfind('\n');
      // For "A=1\nB=" this keeps "A=1\n", so a half-read value is never parsed.
      text.resize(lf == std::string::npos ? 0 : lf + 1);
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

void load_dotenv() {
  // With a null buffer getcwd allocates the result itself, hence the free below.
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return;
  std::string path = std::string(cwd) + "/../.env";
  std::free(cwd);
  std::string quoted = lg::debug_quoted(path);

  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    lg::info(kTarget, "[Config] Environment file not found: {}", quoted);
    return;
  }
  // Whoever can write this file could set our variables, so only a file that is ours and not
  // writable by others is loaded.
  if (auto reason = unsafe_reason(st); !reason.empty()) {
    lg::warn(kTarget, "[Config] Skipping environment file {}: {}", quoted, reason);
    return;
  }
  lg::info(kTarget, "[Config] Loading environment from: {}", quoted);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // The path may point to another file by now, so the open descriptor is compared by inode and
  // device and checked again.
  struct stat opened{};
  if (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev ||
      !unsafe_reason(opened).empty()) {
    ::close(fd);
    lg::warn(kTarget, "[Config] Skipping environment file {}: it changed while being opened", quoted);
    return;
  }
  std::string content = read_fd(fd);
  ::close(fd);

  for (const auto& [name, value] : parse_dotenv(content).entries) {
    // Variables already in the environment win over the file. If a name is repeated in the
    // entries, the first one stays, since it is set by the time the second is reached.
    if (std::getenv(name.c_str()) == nullptr) ::setenv(name.c_str(), value.c_str(), 0);
  }
}

const char* configured(const std::optional<std::string>& v) { return v ? "configured" : "not set"; }

Config build() {
  Config c;

  // Read before ".env", so the file cannot choose the environment.
  std::string environment = "development";
  // The dedicated variable takes precedence over NODE_ENV, even when it is empty. Only the exact
  // text "production" selects production; "Production" means development.
  if (auto v = env_var(kEnvironmentVariable)) {
    environment = *v;
  } else if (auto node = env_var("NODE_ENV")) {
    environment = *node;
  }

  load_dotenv();

  c.is_production = environment == "production";
  c.is_development = !c.is_production;

  c.apple_id = env_var("APPLE_ID");
  c.apple_team_id = env_var("APPLE_TEAM_ID");
  c.apple_signing_identity = env_var("APPLE_SIGNING_IDENTITY");
  c.update_signing_key = env_var(kUpdateSigningKeyVariable);

  const endpoints::Builtins builtins = endpoints::builtins();

  std::optional<std::string> derived;
  if (auto deployment = env_var("PUBLIC_CONVEX_DEPLOYMENT")) {
    std::string_view name = trim(*deployment);
    if (!name.empty() && name != "local" && name.find(':') == std::string_view::npos &&
        name.find('/') == std::string_view::npos) {
      derived = "https://" + std::string(name) + builtins.convex_site_suffix;
    }
  }

  // The first source that yields a value wins: the two site URLs, the derived address, API_URL,
  // the web app URL, then the built-in.
  if (auto v = url_var("VITE_CONVEX_SITE_URL")) {
    c.api_url = *v;
  } else if (auto v = url_var("CONVEX_SITE_URL")) {
    c.api_url = *v;
  } else if (derived) {
    c.api_url = *derived;
  } else if (auto v = url_var("API_URL")) {
    c.api_url = *v;
  } else if (auto v = url_var("VITE_WEBAPP_URL")) {
    c.api_url = *v;
  } else {
    c.api_url = builtins.api_url;
  }

  c.webapp_url = builtins.webapp_url;
  c.transcription_api_url = builtins.transcription_api_url;

  auto debug = env_var("ENABLE_DEBUG_LOGGING");
  // Just the exact text "true" enables this; "1" and "TRUE" do not.
  c.enable_debug_logging = debug && *debug == "true";

  // Outside production sentry_dsn stays unset, even if the variables exist.
  if (c.is_production) {
    if (auto dsn = optional_env_string("SENTRY_DSN")) {
      c.sentry_dsn = dsn;
    } else if (auto vite = optional_env_string("VITE_SENTRY_DSN")) {
      c.sentry_dsn = vite;
    } else {
      c.sentry_dsn = std::string(trim(builtins.sentry_dsn));
    }
  }

  lg::info(kTarget, "=== Zarn Configuration ===");
  lg::info(kTarget, "Environment: {}", c.is_development ? "development" : "production");
  lg::info(kTarget, "API URL: {}", c.api_url);
  lg::info(kTarget, "Webapp URL: {}", c.webapp_url);
  lg::info(kTarget, "Transcription API URL: {}", c.transcription_api_url);
  lg::info(kTarget, "Debug Logging: {}", c.enable_debug_logging ? "enabled" : "disabled");
  // The Apple values and the signing key are logged only as set or not set, never by content.
  lg::info(kTarget, "Apple ID: {}", configured(c.apple_id));
  lg::info(kTarget, "Apple Team ID: {}", configured(c.apple_team_id));
  lg::info(kTarget, "Apple Signing Identity: {}", configured(c.apple_signing_identity));
  lg::info(kTarget, "Updater Signing Key: {}", configured(c.update_signing_key));
  lg::info(kTarget, "Sentry: {}", c.sentry_dsn ? "enabled" : "disabled (development)");
  lg::info(kTarget, "==============================");
  return c;
}

}  // namespace

// Unlike url_var, this returns the trimmed text. Blank and missing variables both give nullopt.
std::optional<std::string> optional_env_string(const char* name) {
  auto v = env_var(name);
  if (!v) return std::nullopt;
  std::string_view t = trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

const Config& CONFIG() {
  static std::once_flag once;
  static const Config* config = nullptr;
  // Concurrent first callers wait here until the build is done. The object is never deleted, so
  // the reference stays usable even while static objects are destroyed at exit.
  std::call_once(once, [] { config = new Config(build()); });
  return *config;
}

}  // namespace zarn::config
