/*
 * Runs opener::open and opener::reveal against a shell script that the fixture names in an
 * environment variable. The script leaves its arguments in a file beside itself, and the tests
 * poll for that file because the program runs on its own after the call. Other cases scan /proc
 * for unreaped children and read the error text of a failed start.
 */
#include "platform/opener/opener.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/files.hpp"

namespace fs = std::filesystem;
using namespace zarn;

namespace {

using zarn::testing::read_file;

// Zombie children of this process, from /proc.
int zombie_children() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries that are no process, or a process that has just gone, yield no line and are skipped.
    if (!std::getline(stat, line)) continue;
    // The name in parentheses may itself hold spaces or ')', so parsing starts after the last one:
    // "42 (a) b) Z 7" gives state Z and parent 7.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && state == 'Z') ++count;
  }
  return count;
}

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zarn-opener-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // A stand-in for xdg-open that records each argument on a line of its own.
    script_ = root_ / "fake-open";
    // The script writes to a .part file and renames it, so a reader that sees the .args file finds
    // it complete. The temporary stream closes at the end of the statement, before the script is
    // run.
    std::ofstream(script_)
        << "#!/bin/sh\nout=\"$0.args\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.part\"\n"
           "mv \"$out.part\" \"$out\"\n";
    fs::permissions(script_, fs::perms::owner_all);
    ::setenv("ZARN_TEST_OPENER_PROGRAM", script_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZARN_TEST_OPENER_PROGRAM");
    fs::remove_all(root_);
  }

  // What the stand-in was started with, once it has run.
  std::string recorded_args() {
    fs::path out = script_.string() + ".args";
    for (int i = 0; i < 500 && !fs::exists(out); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_file(out);
  }

  fs::path root_;
  fs::path script_;
};

TEST_F(OpenerTest, the_target_is_one_argument_and_never_reaches_a_shell) {
  // Had a shell parsed this, the text after the semicolon would have created the "pwned" file.
  const std::string target = "/tmp/with space; touch " + (root_ / "pwned").string() + " $(id)";
  ASSERT_TRUE(opener::open(target));
  EXPECT_EQ(recorded_args(), target + "\n");
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
}

TEST_F(OpenerTest, a_started_program_is_reaped) {
  ASSERT_TRUE(opener::open("x"));
  recorded_args();
  // Starts at 1 so that the loop runs at least once; reaping may lag behind the script's end,
  // hence up to 200 tries 10 ms apart.
  int zombies = 1;
  for (int i = 0; i < 200 && zombies > 0; ++i) {
    zombies = zombie_children();
    if (zombies > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(zombies, 0);
}

TEST_F(OpenerTest, a_program_that_cannot_start_is_an_error_text) {
  ::setenv("ZARN_TEST_OPENER_PROGRAM", "/nonexistent/xdg-open", 1);
  auto r = opener::open("x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("/nonexistent/xdg-open"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
}

TEST_F(OpenerTest, reveal_without_a_file_manager_on_the_bus_opens_the_folder) {
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = old ? old : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1);
  fs::create_directories(root_ / "logs");
  auto r = opener::reveal(root_ / "logs/zarn.log");
  // The environment is restored before the assertions, since a failing ASSERT returns at once and
  // would leave the dead bus address to later tests.
  if (old) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(recorded_args(), (root_ / "logs").string() + "\n");
}

}  // namespace
