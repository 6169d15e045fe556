// Runs the application binary in a private environment with no X display, so start-up goes as
// far as building the application and then ends with its fatal error. What happens up to that
// point (the command line, the configuration, error reporting) is what these tests read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/sentry_receiver.hpp"
#include "fakes/test_ca.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Outcome {
  std::string out;
  int code = -1;
};

class AppEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("zarn-entry-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / "work" / "cwd");
    fs::create_directories(home_ / "tmp");
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(home_); }

  // Starts the binary with `args` and `env`, collects its standard output and exit code.
  Outcome launch(std::vector<std::string> args, std::vector<std::string> env = {}) {
    std::vector<std::string> argv = as_;
    argv.push_back(ZARN_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> base{
        "DISPLAY=",
        "WAYLAND_DISPLAY=",
        "HOME=" + home_.string(),
        "XDG_CONFIG_HOME=" + (home_ / "config").string(),
        "XDG_DATA_HOME=" + (home_ / "data").string(),
        "XDG_STATE_HOME=" + (home_ / "state").string(),
        "XDG_CACHE_HOME=" + (home_ / "cache").string(),
        // A private single-instance channel, so no other instance takes this launch over.
        "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
        "TMPDIR=" + (home_ / "tmp").string(),
        "ZARN_ENV=",
        "NODE_ENV=",
        "ENABLE_DEBUG_LOGGING=",
        "SENTRY_DSN=",
        "VITE_SENTRY_DSN=",
    };
    // The environment name and debug switch must start out absent, not empty.
    std::vector<std::string> unset{"ZARN_ENV", "NODE_ENV", "ENABLE_DEBUG_LOGGING", "SENTRY_DSN",
                                   "VITE_SENTRY_DSN"};
    for (const auto& name : unset) ::unsetenv(name.c_str());
    std::erase_if(base, [&](const std::string& kv) {
      auto name = kv.substr(0, kv.find('='));
      return std::find(unset.begin(), unset.end(), name) != unset.end();
    });
    base.insert(base.end(), env.begin(), env.end());

    // The working directory decides where ".env" is looked for: keep it inside the test folder.
    const fs::path before = fs::current_path();
    fs::current_path(home_ / "work" / "cwd");
    zarn::e2e::Child child;
    const bool started = child.start(argv, base, /*keep_stderr=*/false);
    fs::current_path(before);
    EXPECT_TRUE(started);
    Outcome r;
    while (auto line = child.read_line(20s)) r.out += *line + "\n";
    r.code = child.wait(20s).value_or(-1);
    return r;
  }

  static int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  fs::path home_;
  // What the binary is started under (another user's identity); nothing for this process's.
  std::vector<std::string> as_;
};

constexpr const char* kDebugLine = "[zarn] Debug mode enabled via --debug flag";
constexpr const char* kStarted = "=== Zarn Configuration ===";

// Help and version answer and exit without starting anything; any option the executable does not
// know, near-misses of --debug among them, is refused with the usage, before anything starts.
TEST_F(AppEntry, help_and_version_answer_without_starting_and_unknown_options_are_refused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const std::vector<Case> cases{
      {"help", {"--help"}, 0, "Usage: zarn [--hidden] [--debug] [LINK...]\n       zarn --uninstall\n"},
      {"short help", {"-h"}, 0, "Usage: zarn"},
      {"version", {"--version"}, 0, "Zarn 1."},
      {"version after a known switch", {"--hidden", "--version"}, 0, "Zarn 1."},
      {"capitals", {"--DEBUG"}, 2, ""},
      {"suffix", {"--debug2"}, 2, ""},
      {"value form", {"--debug=true"}, 2, ""},
      {"unknown beside help", {"--help", "--frobnicate"}, 2, ""},
      {"single dash", {"-x"}, 2, ""},
      // Nothing was on this desktop: it says so and where the user's files stay.
      {"uninstall", {"--uninstall"}, 0, "Kept your settings and account in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = launch(c.args);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_EQ(count(r.out, kStarted), 0) << r.out;
    EXPECT_EQ(count(r.out, kDebugLine), 0) << r.out;
    if (*c.says) EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
  // A link and the background switch are taken: the start-up runs (and ends without a display).
  Outcome linked = launch({"--hidden", "zarn://open"});
  EXPECT_EQ(count(linked.out, kStarted), 1) << linked.out;
}

struct SwitchCase {
  const char* name;
  std::vector<std::string> args;
  bool debug;
};

TEST_F(AppEntry, only_an_exact_debug_switch_turns_debug_logging_on_and_says_so_once) {
  const std::vector<SwitchCase> cases{
      {"none", {}, false},
      {"once", {"--debug"}, true},
      {"twice", {"--debug", "--debug"}, true},
      {"after another argument", {"--hidden", "--debug"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = launch(c.args);
    EXPECT_EQ(count(r.out, kDebugLine), c.debug ? 1 : 0) << r.out;
    if (c.debug) EXPECT_EQ(r.out.rfind(kDebugLine, 0), 0u) << "the switch's line comes first";
    EXPECT_EQ(count(r.out, "Debug Logging: enabled"), c.debug ? 1 : 0) << r.out;
    EXPECT_EQ(count(r.out, "[debug] System: linux x86_64 (unix)"), c.debug ? 1 : 0) << r.out;
  }
}

// Root's folders, session and sound server are not the person's: the first line logged says so,
// on the output and in the log file, and the start goes on. Anyone else gets no such line.
TEST_F(AppEntry, started_as_root_it_first_warns_that_it_should_run_as_the_desktop_user_and_goes_on) {
  constexpr const char* kWarning = "[zarn] Running as root: Zarn should run as the desktop user";
  const fs::path log_file = home_ / "state" / "ai.zarn.desktop" / "zarn.log";
  auto first_line = [](const std::string& text) { return text.substr(0, text.find('\n')); };
  auto log_text = [&] {
    std::ifstream file(log_file);
    return std::string((std::istreambuf_iterator<char>(file)), {});
  };
  if (::geteuid() == 0) {
    Outcome root = launch({});
    EXPECT_NE(first_line(root.out).find(kWarning), std::string::npos) << root.out;
    EXPECT_NE(first_line(log_text()).find(kWarning), std::string::npos) << log_text();
    EXPECT_EQ(count(root.out, kStarted), 1) << root.out;
    // The same start as a user without privileges, in folders of theirs.
    fs::remove_all(home_ / "state");
    for (const auto& entry : fs::recursive_directory_iterator(home_))
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(home_.c_str(), 65534, 65534), 0);
    as_ = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  Outcome user = launch({});
  EXPECT_EQ(count(user.out, kWarning), 0) << user.out;
  EXPECT_EQ(count(log_text(), kWarning), 0) << log_text();
  EXPECT_EQ(count(user.out, kStarted), 1) << user.out;
}

TEST_F(AppEntry, the_configuration_and_the_failure_reach_the_log_file) {
  Outcome r = launch({});
  EXPECT_EQ(r.code, 1);
  std::ifstream file(home_ / "state" / "ai.zarn.desktop" / "zarn.log");
  ASSERT_TRUE(file) << "zarn.log was not written";
  std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(text.find("][zarn_lib::config][INFO] Environment: development\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[zarn] failed to build the application: "), std::string::npos) << text;
}

TEST_F(AppEntry, a_planted_link_as_our_temporary_folder_gives_way_to_the_private_one_at_start) {
  fs::create_directories(home_ / "elsewhere");
  fs::create_directory_symlink(home_ / "elsewhere", home_ / "tmp" / "zarn");
  Outcome r = launch({});
  EXPECT_NE(r.out.find("[zarn] Shared temporary folder refused, using the private one: "), std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::is_symlink(home_ / "tmp" / "zarn"));
  EXPECT_TRUE(fs::is_empty(home_ / "elsewhere"));
}

TEST_F(AppEntry, a_failing_context_ends_the_process_with_101_before_any_window) {
  Outcome r = launch({}, {"ZARN_TEST_FAIL_CONTEXT=1"});
  EXPECT_EQ(r.code, 101) << r.out;
  EXPECT_EQ(r.out.find("failed to build the application"), std::string::npos)
      << "no window work after the context";
}

TEST_F(AppEntry, error_reports_carry_the_release_name_and_are_sent_only_in_production) {
  zarn::fakes::SentryReceiver receiver;
  const std::vector<std::string> reporting{
      "SENTRY_DSN=" + receiver.dsn(),
      "ZARN_TEST_CA_FILE=" + zarn::fakes::TestCa::shared().ca_file().string(),
  };

  auto development = reporting;
  development.push_back("ZARN_ENV=development");
  Outcome dev = launch({}, development);
  EXPECT_NE(dev.out.find("Sentry: disabled (development)"), std::string::npos) << dev.out;
  EXPECT_FALSE(receiver.wait_for_envelopes(1, 300ms)) << "no client runs outside production";

  auto production = reporting;
  production.push_back("ZARN_ENV=production");
  Outcome prod = launch({}, production);
  EXPECT_NE(prod.out.find("Sentry: enabled"), std::string::npos) << prod.out;
  ASSERT_TRUE(receiver.wait_for_envelopes(1, 10s)) << prod.out;
  auto envelopes = receiver.envelopes();
  ASSERT_FALSE(envelopes.empty());
  ASSERT_FALSE(envelopes.front().items.empty());
  const auto event = envelopes.front().items.front().json();
  EXPECT_EQ(event.value("release", ""), "Zarn@1.1.195");
  EXPECT_NE(event.dump().find("failed to build the application"), std::string::npos) << event.dump();
}

}  // namespace
