/*
 * Exercises XdgUrlOpener with a generated script in place of xdg-open. Each script first records
 * its arguments and then runs a given shell command, which decides whether it succeeds, fails,
 * dies by a signal or lingers. The tests compare the recorded text with the URL and the returned
 * result with the way the script ended.
 */
#include "platform/opener/url_opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace zarn::opener {
namespace {

namespace fs = std::filesystem;

// An executable shell script standing in for xdg-open: it writes each argument on a line of
// `args` and runs `then`.
fs::path fake_xdg_open(const fs::path& dir, const std::string& then) {
  const fs::path script = dir / "xdg-open";
  // The arguments are written before `then` runs, so they are on record even when the script exits
  // with an error or kills itself.
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                        << (dir / "args").string() << "'; done\n"
                        << then << "\n";
  ::chmod(script.c_str(), 0700);
  return script;
}

// A missing file reads as an empty string, so a script that never ran shows up as a mismatch.
std::string read(const fs::path& p) {
  std::stringstream s;
  s << std::ifstream(p).rdbuf();
  return s.str();
}

// A URL a shell would split or expand, and one that looks like an option to nobody.
constexpr const char* kUrl = "https://id.quorvane.test/authorize?a=1&b=$(touch x)&c=' ;";

TEST(XdgUrlOpener, hands_the_url_as_the_only_argument_and_reports_the_exit_status) {
  struct Case {
    const char* then;
    std::optional<const char*> error;  // none: opened
  };
  const Case cases[] = {
      {"exit 0", std::nullopt},
      {"exit 3", " exited with status 3"},
      {"kill -TERM $$", " was ended by signal 15 (Terminated)"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, since the script appends to `args` and earlier lines would
    // otherwise remain.
    testing::TempDir dir;
    const fs::path program = fake_xdg_open(dir.path(), c.then);
    XdgUrlOpener opener(program.string());
    const auto r = opener.open_url(kUrl);
    EXPECT_EQ(read(dir.path() / "args"), std::string(kUrl) + "\n") << c.then;
    if (c.error) {
      ASSERT_FALSE(r) << c.then;
      // The message is the program's path followed by the case's text, as in "<dir>/xdg-open
      // exited with status 3".
      EXPECT_EQ(r.error(), program.string() + *c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
  }
}

TEST(XdgUrlOpener, a_program_that_cannot_start_is_an_error_and_one_that_stays_attached_counts_as_opened) {
  XdgUrlOpener missing("/nonexistent/xdg-open");
  const auto r = missing.open_url(kUrl);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());

  testing::TempDir dir;
  // The script sleeps for 5 s but the opener is given 200 ms, so it has to report success while
  // the script still runs.
  XdgUrlOpener attached(fake_xdg_open(dir.path(), "sleep 5").string(), std::chrono::milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(attached.open_url(kUrl));
  // The 4 s limit allows for a slow machine yet stays below the 5 s sleep, so waiting for the
  // script to end would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

}  // namespace
}  // namespace zarn::opener
