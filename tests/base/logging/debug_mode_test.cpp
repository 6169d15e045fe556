/*
 * Checks how the debug flag starts, what setting it touches and which log calls depend on it. The
 * start value is read from the environment once per process, so those cases run in forked children
 * that report through their exit code. The other tests change the flag and the maximum level,
 * which are process-wide, and put them back at the end.
 */
#include "base/logging/debug_mode.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "log_fixture.hpp"

using namespace zarn::logging;
using zarn::logging::test::LogFixture;

namespace {

// The flag's first value in a fresh child, with ENABLE_DEBUG_LOGGING as given.
bool initial_flag_with(std::optional<const char*> value) {
  // The fork keeps both the environment changes and the flag reset out of the test process.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child inherits the parent's memory, and with it a flag that may already have been read.
    test_seams::reset_debug_mode();
    if (value) {
      ::setenv("ENABLE_DEBUG_LOGGING", *value, 1);
    } else {
      ::unsetenv("ENABLE_DEBUG_LOGGING");
    }
    // Exit code 1 means the flag started on, 0 that it started off, and 7 that it followed the
    // later change. _exit ends the child without running the exit handlers it inherited from the
    // test program.
    bool first = is_debug_enabled();
    // Read once: later changes of the variable are not seen.
    ::setenv("ENABLE_DEBUG_LOGGING", first ? "false" : "true", 1);
    ::_exit(is_debug_enabled() == first ? (first ? 1 : 0) : 7);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 7) << "the flag followed a later change of the variable";
  return WEXITSTATUS(status) == 1;
}

TEST(DebugMode, starts_on_only_for_enable_debug_logging_exactly_true) {
  struct Case {
    std::optional<const char*> value;
    bool on;
  };
  const Case cases[] = {{"true", true}, {std::nullopt, false}, {"TRUE", false},  {"True", false},
                        {"1", false},   {"true ", false},      {" true", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? *c.value : "(unset)");
    EXPECT_EQ(initial_flag_with(c.value), c.on);
  }
}

TEST(DebugMode, set_writes_the_flag_and_nothing_else) {
  set_max_level(LevelFilter::Warn);
  set_debug_enabled(true);
  EXPECT_TRUE(is_debug_enabled());
  EXPECT_EQ(max_level(), LevelFilter::Warn);
  set_debug_enabled(false);
  EXPECT_FALSE(is_debug_enabled());
  EXPECT_EQ(max_level(), LevelFilter::Warn);
  set_max_level(LevelFilter::Trace);
}

std::string executable() {
  // readlink writes no terminating zero, so the string is built from the returned length; a failed
  // call gives an empty string.
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

TEST_F(LogFixture, system_info_is_written_only_in_debug_mode) {
  install();
  set_debug_enabled(false);
  log_system_info();
  EXPECT_TRUE(file_lines().empty());

  set_debug_enabled(true);
  log_system_info();
  auto lines = file_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("[zarn_lib::logging][INFO] [debug] System: linux x86_64 (unix)"))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with("[zarn_lib::logging][INFO] [debug] Executable: \"" + executable() + "\""))
      << lines[1];
  set_debug_enabled(false);
}

TEST_F(LogFixture, the_debug_only_call_needs_debug_mode_and_an_admitting_level) {
  install();
  struct Case {
    bool debug_mode;
    LevelFilter max;
    bool written;
  };
  // Each of the first two cases fails one condition: the first has the level but not the mode, the
  // second the mode but not the level. Just index 2 meets both, hence the single line "case 2".
  const Case cases[] = {
      {false, LevelFilter::Trace, false}, {true, LevelFilter::Info, false}, {true, LevelFilter::Debug, true}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    set_debug_enabled(cases[i].debug_mode);
    set_max_level(cases[i].max);
    ZARN_DEBUG_LOG("zarn_lib", "case {}", i);
  }
  EXPECT_EQ(messages(), std::vector<std::string>{"case 2"});
  set_debug_enabled(false);
  set_max_level(LevelFilter::Trace);
}

}  // namespace
