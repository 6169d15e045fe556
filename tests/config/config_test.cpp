/*
 * Checks how the configuration is built from environment variables and a ".env" file. CONFIG()
 * hands out one object per process, so each case runs in a child: run_child() prepares a folder,
 * starts this same program with only the ConfigChild test selected, and that test writes the
 * record and its environment as JSON. The parent turns the JSON and the child's log into an
 * Outcome and compares it with the Case. One more test checks the logged summary and that secret
 * values stay out of the log.
 */
#include "config/config.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/logging/debug_mode.hpp"
#include "base/logging/log.hpp"
#include "base/logging/text.hpp"
#include "config/endpoints.hpp"
#include "support/files.hpp"

extern char** environ;

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace zarn;

namespace {

// Names the file for the child's report and also marks a process as the child: without it the
// child test skips itself.
constexpr const char* kChildOut = "ZARN_CONFIG_CHILD_OUT";
// Must match the suite and test name below exactly, since it is passed as the gtest filter. If
// they differ, the child selects no test and writes no report.
constexpr const char* kChildTest = "ConfigChild.builds_the_configuration_in_this_process";

using zarn::testing::read_file;

// An unset value becomes JSON null, which keeps it distinct from an empty string.
json optional_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Runs in a fresh process that the parent started with a chosen environment and working folder.
TEST(ConfigChild, builds_the_configuration_in_this_process) {
  const char* out = std::getenv(kChildOut);
  if (out == nullptr) GTEST_SKIP() << "runs only as the child of a configuration case";
  // Built before the log file exists, as at start-up: its lines must still reach the file.
  const config::Config& c = config::CONFIG();
  // Both calls must give the same object, which is why one process can test only one environment.
  ASSERT_EQ(&c, &config::CONFIG());
  ASSERT_TRUE(logging::install_file_target());
  json env = json::object();
  // Read after CONFIG() has run, so the dump also holds the variables that the ".env" file added.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    // Splits at the first equals sign, so a value may contain more of them: "A=b=c" gives "A" and
    // "b=c".
    auto eq = kv.find('=');
    // dump() throws on invalid UTF-8, and one case passes such a variable on purpose, so names and
    // values are repaired first.
    env[logging::to_valid_utf8(kv.substr(0, eq))] = logging::to_valid_utf8(kv.substr(eq + 1));
  }
  json j = {{"is_development", c.is_development},
            {"is_production", c.is_production},
            {"api_url", c.api_url},
            {"webapp_url", c.webapp_url},
            {"transcription_api_url", c.transcription_api_url},
            {"enable_debug_logging", c.enable_debug_logging},
            {"apple_id", optional_json(c.apple_id)},
            {"apple_team_id", optional_json(c.apple_team_id)},
            {"apple_signing_identity", optional_json(c.apple_signing_identity)},
            {"update_signing_key", optional_json(c.update_signing_key)},
            {"sentry_dsn", optional_json(c.sentry_dsn)},
            {"debug_mode", logging::is_debug_enabled()},
            {"env", env}};
  // The temporary stream closes at the end of the statement, so the report is complete before the
  // process exits.
  std::ofstream(out) << j.dump();
}

// What the child finds at the ".env" path. Only File is accepted and loaded; the last three must
// be refused with a reason in the log.
enum class DotenvKind { None, File, WorldWritable, ForeignOwner, Directory };

// The input of one child run. The content is used only for the kinds that create a regular file.
struct Setup {
  std::vector<std::pair<std::string, std::string>> env;
  DotenvKind dotenv = DotenvKind::None;
  std::string dotenv_content;
};

struct Outcome {
  // An empty object when the child left no report, so callers check for that before they look at
  // fields.
  json config;
  std::vector<std::string> config_lines;  // messages under the configuration target, in order
  std::string log;
  fs::path dotenv_path;  // as the configuration names it
};

// Starts this test program again with only `setup.env` (plus a private HOME and log folder),
// in a working folder whose parent holds the ".env" file.
Outcome run_child(const Setup& setup) {
  // Several children are started from one process, so the counter makes their folders differ where
  // the process id does not.
  static std::atomic<int> counter{0};
  fs::path root = fs::temp_directory_path() /
                  ("zarn-config-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(root);
  fs::create_directories(root / "work");
  // The file lies one level above the child's working folder "work", so finding it shows that the
  // parent folder is searched.
  const fs::path dotenv = root / ".env";
  switch (setup.dotenv) {
    case DotenvKind::None:
      break;
    case DotenvKind::Directory:
      fs::create_directory(dotenv);
      break;
    default:
      // The mode is set explicitly so that the umask cannot change it: 0666 is the refused case,
      // 0600 the accepted one.
      std::ofstream(dotenv) << setup.dotenv_content;
      ::chmod(dotenv.c_str(), setup.dotenv == DotenvKind::WorldWritable ? 0666 : 0600);
      // Giving the file away needs root. The child then runs as root too and could read the file,
      // so a refusal comes from the owner check and not from a failed open.
      if (setup.dotenv == DotenvKind::ForeignOwner) EXPECT_EQ(::chown(dotenv.c_str(), 65534, 65534), 0);
  }

  // This list is the child's whole environment. Nothing is inherited, so a NODE_ENV or API_URL set
  // on the machine cannot change a result.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root.string(),
                                  "XDG_STATE_HOME=" + (root / "state").string(),
                                  std::string(kChildOut) + "=" + (root / "out.json").string()};
  for (const auto& [k, v] : setup.env) env.push_back(k + "=" + v);
  // execve wants a null-terminated array of pointers. They point into the strings of env, so env
  // must not change after this loop.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The link is resolved to a real path first, because argv needs a writable string and the child
  // changes its working folder before it starts the program.
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = std::string("--gtest_filter=") + kChildTest;
  char* argv[] = {exe.data(), filter.data(), nullptr};

  pid_t pid = ::fork();
  if (pid == 0) {
    // _exit leaves without running the parent's exit handlers or flushing its copied buffers.
    // Status 90 means that the folder change failed, 91 that execve did.
    if (::chdir((root / "work").c_str()) != 0) ::_exit(90);
    // Hides the child's own gtest report, which would mix with the parent's; standard error stays
    // visible.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execve(exe.c_str(), argv, envp.data());
    ::_exit(91);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void. The cleanup below also still runs.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  Outcome o;
  // Kept with its "..", because the log shows the path in this form and the comparison is by text.
  o.dotenv_path = root / "work/../.env";
  std::string out = read_file(root / "out.json");
  o.config = out.empty() ? json::object() : json::parse(out);
  o.log = read_file(root / "state/ai.zarn.desktop/zarn.log");
  std::istringstream lines(o.log);
  for (std::string line; std::getline(lines, line);) {
    // The tag ends with the bracket that opens the level, so the next "] " closes the level. A
    // line ending in "[zarn_lib::config][INFO] API URL: x" gives "API URL: x".
    constexpr std::string_view tag = "[zarn_lib::config][";
    auto at = line.find(tag);
    if (at == std::string::npos) continue;
    o.config_lines.push_back(line.substr(line.find("] ", at) + 2));
  }
  if (setup.dotenv == DotenvKind::ForeignOwner) ::chown(dotenv.c_str(), 0, 0);
  fs::remove_all(root);
  return o;
}

// Must stay above kCases. Objects in one source file are initialised from top to bottom, and the
// rows copy these strings.
const std::string kBuiltinApi(config::endpoints::kApiUrl);
const std::string kBuiltinDsn(config::endpoints::kSentryDsn);

// One row: the input and what is expected of it. The defaults describe development with nothing
// set, so a row names only what differs.
struct Case {
  const char* name;
  Setup setup;
  bool production = false;
  std::string api_url = kBuiltinApi;
  std::optional<std::string> sentry;
  // Expected both of the record's field and of the separate debug flag in logging.
  bool debug_logging = false;
  // Variables the child's environment must (value) or must not (nullopt) hold afterwards.
  std::vector<std::pair<std::string, std::optional<std::string>>> env_after = {};
  // A configuration line expected about the ".env" file, "{path}" standing for its quoted path.
  std::string dotenv_line = "[Config] Environment file not found: {path}";
};

// gtest finds this by name and prints the row's name in failures instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using E = std::vector<std::pair<std::string, std::string>>;

const Case kCases[] = {
    {.name = "nothing_set_is_development_with_built_in_values", .setup = {}},
    {.name = "an_empty_build_variable_counts_and_node_env_is_not_read",
     .setup = {.env = E{{"ZARN_ENV", ""}, {"NODE_ENV", "production"}}}},
    {.name = "the_build_variable_names_production",
     .setup = {.env = E{{"ZARN_ENV", "production"}, {"NODE_ENV", "development"}}},
     .production = true,
     .sentry = kBuiltinDsn},
    {.name = "node_env_names_production",
     .setup = {.env = E{{"NODE_ENV", "production"}}},
     .production = true,
     .sentry = kBuiltinDsn},
    {.name = "capital_production_is_development", .setup = {.env = E{{"NODE_ENV", "Production"}}}},
    {.name = "production_with_a_blank_is_development", .setup = {.env = E{{"NODE_ENV", "production "}}}},
    {.name = "node_env_only_in_dotenv_is_still_development",
     .setup = {.dotenv = DotenvKind::File, .dotenv_content = "NODE_ENV=production\n"},
     .env_after = {{"NODE_ENV", "production"}},
     .dotenv_line = "[Config] Loading environment from: {path}"},
    {.name = "the_environment_wins_over_dotenv",
     .setup = {.env = E{{"API_URL", "https://env.example"}},
               .dotenv = DotenvKind::File,
               .dotenv_content = "API_URL=https://file.example\nFROM_FILE='yes'\n"},
     .api_url = "https://env.example",
     .env_after = {{"API_URL", "https://env.example"}, {"FROM_FILE", "yes"}},
     .dotenv_line = "[Config] Loading environment from: {path}"},
    {.name = "a_deployment_name_is_trimmed",
     .setup = {.env = E{{"PUBLIC_CONVEX_DEPLOYMENT", "  happy-otter-123 \t"}}},
     .api_url = "https://happy-otter-123.convex.site"},
    {.name = "deployment_local_derives_nothing", .setup = {.env = E{{"PUBLIC_CONVEX_DEPLOYMENT", "local"}}}},
    {.name = "deployment_local_with_blanks_derives_nothing",
     .setup = {.env = E{{"PUBLIC_CONVEX_DEPLOYMENT", " local "}}}},
    {.name = "deployment_local2_derives",
     .setup = {.env = E{{"PUBLIC_CONVEX_DEPLOYMENT", "local2"}}},
     .api_url = "https://local2.convex.site"},
    {.name = "deployment_with_colon_derives_nothing",
     .setup = {.env = E{{"PUBLIC_CONVEX_DEPLOYMENT", "dev:happy-otter"}, {"API_URL", "https://api.example"}}},
     .api_url = "https://api.example"},
    {.name = "deployment_with_slash_derives_nothing",
     .setup = {.env = E{{"PUBLIC_CONVEX_DEPLOYMENT", "x/y"}}}},
    {.name = "the_derived_url_beats_api_url",
     .setup = {.env = E{{"PUBLIC_CONVEX_DEPLOYMENT", "happy"}, {"API_URL", "https://api.example"}}},
     .api_url = "https://happy.convex.site"},
    {.name = "vite_convex_site_url_beats_the_derived_url",
     .setup = {.env = E{{"PUBLIC_CONVEX_DEPLOYMENT", "happy"},
                        {"API_URL", "https://api.example"},
                        {"VITE_CONVEX_SITE_URL", "https://vite.example"}}},
     .api_url = "https://vite.example"},
    {.name = "a_blank_vite_url_falls_to_convex_site_url",
     .setup = {.env = E{{"VITE_CONVEX_SITE_URL", "   "}, {"CONVEX_SITE_URL", "https://site.example"}}},
     .api_url = "https://site.example"},
    {.name = "a_url_is_used_with_its_blanks",
     .setup = {.env = E{{"VITE_CONVEX_SITE_URL", "  https://v.example "}}},
     .api_url = "  https://v.example "},
    {.name = "webapp_url_comes_last",
     .setup = {.env = E{{"API_URL", " "}, {"VITE_WEBAPP_URL", "https://webapp.example"}}},
     .api_url = "https://webapp.example"},
    {.name = "an_invalid_utf8_variable_is_absent",
     .setup = {.env =
                   E{{"VITE_CONVEX_SITE_URL", "https://\xFF"}, {"CONVEX_SITE_URL", "https://site.example"}}},
     .api_url = "https://site.example"},
    {.name = "debug_logging_true",
     .setup = {.env = E{{"ENABLE_DEBUG_LOGGING", "true"}}},
     .debug_logging = true},
    {.name = "debug_logging_capitals", .setup = {.env = E{{"ENABLE_DEBUG_LOGGING", "TRUE"}}}},
    {.name = "debug_logging_one", .setup = {.env = E{{"ENABLE_DEBUG_LOGGING", "1"}}}},
    {.name = "debug_logging_true_with_a_blank", .setup = {.env = E{{"ENABLE_DEBUG_LOGGING", "true "}}}},
    {.name = "debug_logging_from_dotenv_turns_debug_mode_on",
     .setup = {.dotenv = DotenvKind::File, .dotenv_content = "ENABLE_DEBUG_LOGGING=true\n"},
     .debug_logging = true,
     .dotenv_line = "[Config] Loading environment from: {path}"},
    {.name = "production_blank_sentry_dsn_gives_the_built_in_address",
     .setup = {.env = E{{"NODE_ENV", "production"}, {"SENTRY_DSN", "   "}}},
     .production = true,
     .sentry = kBuiltinDsn},
    {.name = "production_sentry_dsn_is_trimmed",
     .setup = {.env = E{{"NODE_ENV", "production"},
                        {"SENTRY_DSN", "  https://k@errors.example/1 "},
                        {"VITE_SENTRY_DSN", "https://v@errors.example/2"}}},
     .production = true,
     .sentry = "https://k@errors.example/1"},
    {.name = "production_falls_to_vite_sentry_dsn",
     .setup = {.env = E{{"NODE_ENV", "production"},
                        {"SENTRY_DSN", ""},
                        {"VITE_SENTRY_DSN", " https://v@errors.example/2"}}},
     .production = true,
     .sentry = "https://v@errors.example/2"},
    {.name = "development_never_has_an_error_report_address",
     .setup = {.env = E{{"SENTRY_DSN", "https://k@errors.example/1"},
                        {"VITE_SENTRY_DSN", "https://v@errors.example/2"}}}},
    {.name = "a_world_writable_dotenv_is_refused",
     .setup = {.dotenv = DotenvKind::WorldWritable, .dotenv_content = "API_URL=https://evil.example\n"},
     .env_after = {{"API_URL", std::nullopt}},
     .dotenv_line = "[Config] Skipping environment file {path}: writable by group or others"},
    {.name = "a_dotenv_of_another_user_is_refused",
     .setup = {.dotenv = DotenvKind::ForeignOwner, .dotenv_content = "API_URL=https://evil.example\n"},
     .env_after = {{"API_URL", std::nullopt}},
     .dotenv_line = "[Config] Skipping environment file {path}: owned by another user"},
    {.name = "a_dotenv_folder_is_refused",
     .setup = {.dotenv = DotenvKind::Directory},
     .dotenv_line = "[Config] Skipping environment file {path}: not a regular file"},
    {.name = "a_bad_dotenv_line_ends_loading_there",
     .setup = {.dotenv = DotenvKind::File,
               .dotenv_content =
                   "# settings\nexport FIRST=\"a b\"\nSECOND='c'\nthis is not valid\nTHIRD=d\n"},
     .env_after = {{"FIRST", "a b"}, {"SECOND", "c"}, {"THIRD", std::nullopt}},
     .dotenv_line = "[Config] Loading environment from: {path}"},
#ifdef ZARN_TEST_SEAMS
    {.name = "test_builds_can_replace_the_built_in_address",
     .setup = {.env = E{{"ZARN_TEST_BUILTIN_API_URL", "https://127.0.0.1:8443"}}},
     .api_url = "https://127.0.0.1:8443"},
#endif
};

class ConfigCases : public ::testing::TestWithParam<Case> {};

TEST_P(ConfigCases, builds_the_record_from_environment_and_dotenv) {
  const Case& c = GetParam();
  if (c.setup.dotenv == DotenvKind::ForeignOwner && ::geteuid() != 0) GTEST_SKIP() << "needs root to chown";
  Outcome o = run_child(c.setup);
  // Stops here when the child gave no report; the lookups below would otherwise compare against
  // missing fields.
  ASSERT_FALSE(o.config.empty());
  EXPECT_EQ(o.config["is_production"], c.production);
  EXPECT_EQ(o.config["is_development"], !c.production);
  EXPECT_EQ(o.config["api_url"], c.api_url);
  EXPECT_EQ(o.config["webapp_url"], std::string(config::endpoints::kWebappUrl));
  EXPECT_EQ(o.config["transcription_api_url"], std::string(config::endpoints::kTranscriptionApiUrl));
  EXPECT_EQ(o.config["sentry_dsn"], optional_json(c.sentry));
  EXPECT_EQ(o.config["enable_debug_logging"], c.debug_logging);
  EXPECT_EQ(o.config["debug_mode"], c.debug_logging) << "the debug flag reads the same variable after .env";
  for (const auto& [name, value] : c.env_after) {
    SCOPED_TRACE(name);
    // A nullopt value means that the variable must be absent, which shows that a refused file, or
    // the part after a bad line, set nothing.
    EXPECT_EQ(o.config["env"].contains(name), value.has_value());
    if (value && o.config["env"].contains(name)) EXPECT_EQ(o.config["env"][name], *value);
  }
  std::string expected_line = c.dotenv_line;
  // 6 is the length of "{path}". A row's dotenv_line must contain that mark, because replace
  // throws when find returns npos.
  expected_line.replace(expected_line.find("{path}"), 6, "\"" + o.dotenv_path.string() + "\"");
  ASSERT_FALSE(o.config_lines.empty());
  EXPECT_EQ(o.config_lines.front(), expected_line);
  // One line about the ".env" file plus twelve lines of summary. A bad line inside the file adds
  // no line under this target.
  EXPECT_EQ(o.config_lines.size(), 13u) << o.log;
  EXPECT_EQ(o.config_lines.back(), "==============================");
  // Indexes count from the ".env" line at 0 and the heading at 1, so 2 is the environment, 3 the
  // API address, 6 debug logging and 11 Sentry.
  EXPECT_EQ(o.config_lines[2], std::string("Environment: ") + (c.production ? "production" : "development"));
  EXPECT_EQ(o.config_lines[3], "API URL: " + c.api_url);
  EXPECT_EQ(o.config_lines[6], std::string("Debug Logging: ") + (c.debug_logging ? "enabled" : "disabled"));
  EXPECT_EQ(o.config_lines[11], std::string("Sentry: ") + (c.sentry ? "enabled" : "disabled (development)"));
}

INSTANTIATE_TEST_SUITE_P(Environment, ConfigCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // gtest accepts only letters, digits and underscores here and needs
                           // each name to be unique, which limits how rows may be named.
                           return std::string(info.param.name);
                         });

TEST(ConfigSummary, has_twelve_lines_and_never_shows_a_signing_value) {
  // Sets some of the optional values and leaves out APPLE_TEAM_ID, so that both "configured" and
  // "not set" appear in the summary.
  Outcome o = run_child({.env = E{{"NODE_ENV", "production"},
                                  {"APPLE_ID", "dev@zarn.example"},
                                  {"APPLE_SIGNING_IDENTITY", "Developer ID Application: Secret Name"},
                                  {"ZARN_UPDATER_PRIVATE_KEY", "untrusted comment: key\nRWQsecretkeybytes"},
                                  {"SENTRY_DSN", "https://publickey@errors.example/7"}}});
  const std::vector<std::string> expected = {
      "=== Zarn Configuration ===",
      "Environment: production",
      "API URL: " + kBuiltinApi,
      "Webapp URL: " + std::string(config::endpoints::kWebappUrl),
      "Transcription API URL: " + std::string(config::endpoints::kTranscriptionApiUrl),
      "Debug Logging: disabled",
      "Apple ID: configured",
      "Apple Team ID: not set",
      "Apple Signing Identity: configured",
      "Updater Signing Key: configured",
      "Sentry: enabled",
      "==============================",
  };
  ASSERT_EQ(o.config_lines.size(), 13u) << o.log;
  // Skips the first line, which is about the ".env" file and not part of the summary.
  EXPECT_EQ(std::vector<std::string>(o.config_lines.begin() + 1, o.config_lines.end()), expected);
  // Searches the whole log and not just the configuration lines, so a value leaked under another
  // target is found too.
  for (const char* secret : {"dev@zarn.example", "Secret Name", "RWQsecretkeybytes", "publickey"})
    EXPECT_EQ(o.log.find(secret), std::string::npos) << secret;
  // The record itself still holds the full values, including the line feed inside the key; only
  // the log leaves them out.
  EXPECT_EQ(o.config["apple_id"], "dev@zarn.example");
  EXPECT_EQ(o.config["apple_team_id"], nullptr);
  EXPECT_EQ(o.config["update_signing_key"], "untrusted comment: key\nRWQsecretkeybytes");
}

}  // namespace
