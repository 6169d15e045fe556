#pragma once

// The process-wide, read-only configuration: built once, on first read, from the environment,
// the ".env" file one folder above the working directory, and the built-in values.

#include <optional>
#include <string>

namespace zarn::config {

// The variable the build tooling sets for the environment name (read before NODE_ENV).
inline constexpr const char* kEnvironmentVariable = "ZARN_ENV";
// The build tooling's update-signing private key; only its presence is ever reported.
inline constexpr const char* kUpdateSigningKeyVariable = "ZARN_UPDATER_PRIVATE_KEY";

struct Config {
  bool is_development = true;
  bool is_production = false;
  std::string api_url;
  std::string webapp_url;
  std::string transcription_api_url;
  bool enable_debug_logging = false;
  // Held in memory only: never logged, written or sent.
  std::optional<std::string> apple_id;
  std::optional<std::string> apple_team_id;
  std::optional<std::string> apple_signing_identity;
  std::optional<std::string> update_signing_key;
  std::optional<std::string> sentry_dsn;
};

// The configuration; the first call builds it (loading ".env" into the environment and logging
// the summary), every later call, from any thread, gets the same record.
const Config& CONFIG();

// The variable's value without surrounding white space, or none when it is absent, not valid
// UTF-8 or blank.
std::optional<std::string> optional_env_string(const char* name);

}  // namespace zarn::config
