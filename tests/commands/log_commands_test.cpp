/*
 * Exercises the log commands end to end: records sent by the front end, reading the log file back,
 * opening its folder and switching debug mode. The fixture points XDG_STATE_HOME at a directory of
 * its own. A test that needs the real logger calls install() first, runs commands and then
 * compares the file's lines through records(); the tests of reading edge cases place the file
 * themselves with write_log(). Logging state and environment variables belong to the whole
 * process, so SetUp and TearDown reset them around each test.
 */
#include "commands/log_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/logging/debug_mode.hpp"
#include "base/logging/log.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
using namespace zarn;
namespace lg = zarn::logging;

namespace {

using zarn::testing::read_file;

// Splits on line feeds only. A final line feed adds no empty element, so "a\n\nb\n" gives "a", ""
// and "b", and a carriage return stays at the end of its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Each command test gets its own log directory through XDG_STATE_HOME.
class LogCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset here as well as in TearDown, so that a test does not depend on what ran earlier in the
    // process.
    lg::test_seams::reset();
    lg::set_debug_enabled(false);
    // The process id and the test name keep test programs that run at the same time out of each
    // other's files.
    root_ = fs::temp_directory_path() / ("zarn-cmd-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    // Only the paths are worked out here. The folder stays uncreated because tests below check
    // that a command does not create it.
    log_dir_ = root_ / "state/ai.zarn.desktop";
    log_file_ = log_dir_ / "zarn.log";
  }
  void TearDown() override {
    // Logging is reset before its directory is deleted. The opener variable is unset here and not
    // in the test that sets it, so it goes away even when that test stops at a failed ASSERT.
    lg::test_seams::reset();
    lg::set_debug_enabled(false);
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("ZARN_TEST_OPENER_PROGRAM");
    fs::remove_all(root_);
  }
  // Sends records to a file in this test's directory and checks that the logger chose the expected
  // path. A failed ASSERT leaves only this helper, not the test that called it.
  void install() {
    auto r = lg::install_file_target();
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(*r, log_file_);
  }
  // "[target][LEVEL] message" of each line, without the time stamp.
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    // The stamp is cut off by its fixed width of 22 characters. substr throws std::out_of_range
    // for a shorter line, so the file must hold whole records only when this runs.
    for (const auto& line : lines_of(read_file(log_file_))) out.push_back(line.substr(22));
    return out;
  }
  // Replaces the log with exactly these bytes: binary mode leaves line ends alone, and the
  // temporary stream is flushed and closed at the end of the statement, before a command reads the
  // file.
  void write_log(const std::string& content) {
    fs::create_directories(log_dir_);
    std::ofstream(log_file_, std::ios::binary) << content;
  }

  fs::path root_, log_dir_, log_file_;
};

// A level other than the exact names falls back to INFO, so "Error" and the empty string are still
// logged and not rejected.
TEST_F(LogCommands, frontend_levels_map_by_exact_lower_case_names) {
  install();
  struct Case {
    const char* level;
    const char* written;
  };
  const Case cases[] = {{"error", "ERROR"}, {"warn", "WARN"},  {"debug", "DEBUG"}, {"info", "INFO"},
                        {"WARN", "INFO"},   {"Error", "INFO"}, {"trace", "INFO"},  {"warning", "INFO"},
                        {"", "INFO"},       {"DEBUG", "INFO"}};
  // The whole file is compared, so the order and number of records count too. The DEBUG row is
  // expected although SetUp turned the debug flag off: the flag alone does not hold back debug
  // records.
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    commands::log_from_frontend(c.level, "ui", std::string("level ") + c.level, {});
    expected.push_back(std::string("[zarn_lib::commands][") + c.written + "] [fe:ui] level " + c.level);
  }
  EXPECT_EQ(records(), expected);
}

TEST_F(LogCommands, frontend_module_and_message_are_written_unchanged) {
  install();
  // Braces and percent signs would be replaced or refused if the message were used as a format
  // string. The brackets in the module name are not escaped either.
  commands::log_from_frontend("info", "we]ird [mod", "{} 100% {0} \"quoted\"", {});
  EXPECT_EQ(records(),
            std::vector<std::string>{"[zarn_lib::commands][INFO] [fe:we]ird [mod] {} 100% {0} \"quoted\""});
}

// A page cannot add a line that looks like the back end's: one call, one line.
TEST_F(LogCommands, control_characters_from_a_page_are_escaped_so_one_call_is_one_line) {
  install();
  const std::string forged = "2026-01-01T00:00:00.000Z [zarn_lib][ERROR] [zarn] forged";
  struct Case {
    // The module name comes from the page as well, so the fourth row hides a line feed in it.
    std::string module;
    std::string message;
    std::string written;
  };
  // Line feed, carriage return, bell, escape, NUL and DEL become visible text, while a tab and a
  // typed backslash followed by n pass through. A \n seen in the file can therefore stand for a
  // real line feed or for those two typed characters. The NUL is appended as a counted string
  // because a plain literal would end at it.
  const Case cases[] = {
      {"ui", "said\n" + forged, "[fe:ui] said\\n" + forged},
      {"ui", "said\r\n" + forged, "[fe:ui] said\\r\\n" + forged},
      {"ui", "said\r" + forged, "[fe:ui] said\\r" + forged},
      {"ui\n" + forged + " [x", "m", "[fe:ui\\n" + forged + " [x] m"},
      {"ui", "bell\a esc\x1b[31m nul" + std::string(1, '\0') + " del\x7f",
       "[fe:ui] bell\\u{7} esc\\u{1b}[31m nul\\0 del\\u{7f}"},
      // What a page can type stays as it is.
      {"ui", "tab\tand \\n \"typed\"", "[fe:ui] tab\\tand \\n \"typed\""},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    commands::log_from_frontend("info", c.module, c.message, {});
    expected.push_back("[zarn_lib::commands][INFO] " + c.written);
  }
  // The reporter receives the escaped text too, but without the target and level that precede it
  // in the file.
  std::vector<std::string> reported;
  commands::log_from_frontend("error", "react-renderer", "boom\n" + forged,
                              [&](const std::string& line) { reported.push_back(line); });
  expected.push_back("[zarn_lib::commands][ERROR] [fe:react-renderer] boom\\n" + forged);
  EXPECT_EQ(records(), expected);
  EXPECT_EQ(reported, std::vector<std::string>{"[fe:react-renderer] boom\\n" + forged});
}

TEST_F(LogCommands, only_renderer_errors_go_to_the_error_reporter) {
  install();
  std::vector<std::string> reported;
  // Reporting needs the exact level "error" together with the exact module "react-renderer".
  // "Error" misses because it counts as INFO, and the last call misses because of one trailing
  // blank.
  const commands::FrontendErrorReporter report = [&](const std::string& m) { reported.push_back(m); };
  commands::log_from_frontend("error", "react-renderer", "Cannot read properties of undefined", report);
  commands::log_from_frontend("Error", "react-renderer", "capitalised level", report);
  commands::log_from_frontend("warn", "react-renderer", "a warning", report);
  commands::log_from_frontend("error", "settings", "another module", report);
  commands::log_from_frontend("error", "react-renderer ", "a blank after the name", report);
  EXPECT_EQ(reported, std::vector<std::string>{"[fe:react-renderer] Cannot read properties of undefined"});
  // Reporting comes on top of logging: the four calls that are not reported still reach the file.
  EXPECT_EQ(records().size(), 5u);
}

TEST_F(LogCommands, frontend_debug_lines_are_dropped_while_debug_mode_is_off) {
  install();
  // The mode is switched through the command and not through the bare flag, because the command
  // also moves the log level: Trace when turned on, Info when turned off.
  commands::set_debug_mode(true);
  commands::log_from_frontend("debug", "ui", "kept", {});
  commands::set_debug_mode(false);
  commands::log_from_frontend("debug", "ui", "dropped", {});
  lg::debug("zarn_lib::audio", "dropped too");
  lg::trace("zarn_lib", "and this");
  commands::log_from_frontend("info", "ui", "info still passes", {});
  // Switching the mode writes records of its own, so the lines are filtered before the comparison.
  // Matching "dropped" as well lets a stray record from another target show up.
  std::vector<std::string> fe;
  for (const auto& r : records())
    if (r.find("[fe:") != std::string::npos || r.find("dropped") != std::string::npos) fe.push_back(r);
  EXPECT_EQ(fe, (std::vector<std::string>{"[zarn_lib::commands][DEBUG] [fe:ui] kept",
                                          "[zarn_lib::commands][INFO] [fe:ui] info still passes"}));
}

TEST_F(LogCommands, the_log_file_path_is_zarn_log_in_the_log_directory) {
  auto path = commands::get_log_file_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, log_file_.string());
  EXPECT_FALSE(fs::exists(log_dir_)) << "the file need not exist and nothing is created";
  ::setenv("XDG_STATE_HOME", (root_ / "st\xFFte").c_str(), 1);
  // The byte FF is not valid UTF-8, so the reply holds U+FFFD (bytes EF BF BD) in its place and no
  // longer names the real folder exactly.
  EXPECT_EQ(commands::get_log_file_path().value(),
            (root_ / "st\xEF\xBF\xBDte/ai.zarn.desktop/zarn.log").string());
}

TEST_F(LogCommands, reading_the_log_with_and_without_a_tail) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::uint64_t> tail;
    std::string expected;
  };
  // Without a tail the text comes back byte for byte. With one, the file is split at line feeds, a
  // carriage return just before a line feed is dropped, and the last lines are joined without a
  // final line feed. For "a\n\n\nb\n" and 3, the lines are "a", "", "", "b"; the last three join
  // to "\n\nb".
  const Case cases[] = {
      {"whole file kept as is", "a\nb\r\nc\n", std::nullopt, "a\nb\r\nc\n"},
      {"tail of 3 of four lines", "l1\nl2\nl3\nl4\n", 3, "l2\nl3\nl4"},
      {"tail larger than the file", "l1\nl2\nl3\nl4\n", 10, "l1\nl2\nl3\nl4"},
      {"tail of 0", "l1\nl2\n", 0, ""},
      {"carriage returns dropped", "l1\r\nl2\r\nl3\r\n", 2, "l2\nl3"},
      {"no final line feed", "l1\nl2\nl3", 2, "l2\nl3"},
      {"only the carriage return before a line feed", "a\rb\r\n", 1, "a\rb"},
      {"empty lines count", "a\n\n\nb\n", 3, "\n\nb"},
      {"empty file", "", 5, ""},
      {"one line", "only", 1, "only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_log(c.content);
    auto text = commands::read_log_file(c.tail);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.expected);
  }
}

TEST_F(LogCommands, reading_a_missing_log_gives_empty_text_and_unreadable_ones_an_error) {
  // A log that was not written yet counts as empty, with or without a tail.
  auto missing = commands::read_log_file(std::nullopt);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, "");
  EXPECT_EQ(commands::read_log_file(3).value(), "");

  // The invalid bytes stand in the last line, which is the one that a tail of 1 asks for.
  write_log("fine\n\xFF\xFE broken\n");
  auto bad = commands::read_log_file(1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Failed to read log file: stream did not contain valid UTF-8");

  // create_directory cannot replace a regular file, so the log is removed before a folder takes
  // its name.
  fs::remove(log_file_);
  fs::create_directory(log_file_);
  auto dir = commands::read_log_file(std::nullopt);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "Failed to read log file: Is a directory");
}

TEST_F(LogCommands, the_log_written_by_the_facade_reads_back_through_the_command) {
  install();
  lg::info("zarn_lib", "first");
  lg::warn("zarn_lib", "second");
  // A tail of 1 leaves out the first record and the final line feed, so the text must end right
  // after "second".
  auto text = commands::read_log_file(1);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("[zarn_lib][WARN] second")) << *text;
  EXPECT_EQ(text->find('\n'), std::string::npos);
}

TEST_F(LogCommands, opening_the_log_folder_starts_the_opener_with_the_folder_only) {
  fs::path script = root_ / "fake-open";
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.part\"\nmv "
                           "\"$0.part\" \"$0.args\"\n";
  fs::permissions(script, fs::perms::owner_all);
  ::setenv("ZARN_TEST_OPENER_PROGRAM", script.c_str(), 1);
  ASSERT_TRUE(commands::open_log_folder());
  fs::path args = script.string() + ".args";
  // The opener runs as its own process and may finish after the command returns, so this waits up
  // to 500 times 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !fs::exists(args); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(args), log_dir_.string() + "\n");
  EXPECT_FALSE(fs::exists(log_dir_)) << "the folder is not created first";

  ::setenv("ZARN_TEST_OPENER_PROGRAM", "/nonexistent/xdg-open", 1);
  // A program that cannot be started is reported by the call itself, with the system's text for
  // error 2.
  auto r = commands::open_log_folder();
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error(),
      "Failed to open folder: Cannot start /nonexistent/xdg-open: No such file or directory (os error 2)");
}

// Selects which command a row of the table below runs.
enum class Op { SetOn, SetOff, Toggle };

TEST_F(LogCommands, setting_and_toggling_debug_mode) {
  struct Case {
    const char* name;
    bool initially_on;
    Op op;
    // The flag expected afterwards; for a toggle it is also the command's return value.
    bool reply;
    lg::LevelFilter level_after;
    std::vector<std::string> logged;  // messages under the top-level target
    bool system_info;
  };
  // The level starts at warn so that "untouched" is visible.
  const Case cases[] = {
      {"set on from off",
       false,
       Op::SetOn,
       true,
       lg::LevelFilter::Trace,
       {"[zarn] Debug mode enabled"},
       true},
      {"set on while on", true, Op::SetOn, true, lg::LevelFilter::Warn, {}, false},
      {"set off from on",
       true,
       Op::SetOff,
       false,
       lg::LevelFilter::Info,
       {"[zarn] Debug mode disabled"},
       false},
      {"set off while off", false, Op::SetOff, false, lg::LevelFilter::Warn, {}, false},
      {"toggle from off",
       false,
       Op::Toggle,
       true,
       lg::LevelFilter::Trace,
       {"[zarn] Debug mode enabled"},
       true},
      {"toggle from on",
       true,
       Op::Toggle,
       false,
       lg::LevelFilter::Info,
       {"[zarn] Debug mode disabled"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share one test, so each starts from reset logging and a new file; otherwise records of
    // the previous row would be counted again.
    lg::test_seams::reset();
    fs::remove(log_file_);
    install();
    // The flag is set directly, because going through the command would log messages and move the
    // level before the step under test.
    lg::set_debug_enabled(c.initially_on);
    lg::set_max_level(lg::LevelFilter::Warn);
    if (c.op == Op::SetOn) {
      commands::set_debug_mode(true);
    } else if (c.op == Op::SetOff) {
      commands::set_debug_mode(false);
    } else {
      EXPECT_EQ(commands::toggle_debug_mode(), c.reply) << "toggling answers the new flag";
    }
    EXPECT_EQ(commands::get_debug_mode(), c.reply);
    EXPECT_EQ(lg::max_level(), c.level_after);
    std::vector<std::string> app, info;
    for (const auto& r : records()) {
      // 17 is the length of "[zarn_lib][INFO] ". The closing bracket in the prefix keeps out
      // targets such as zarn_lib::logging, which are counted separately below.
      if (r.starts_with("[zarn_lib][INFO] ")) app.push_back(r.substr(17));
      if (r.starts_with("[zarn_lib::logging][INFO] [debug] ")) info.push_back(r);
    }
    EXPECT_EQ(app, c.logged);
    EXPECT_EQ(info.size(), c.system_info ? 2u : 0u);
  }
}

TEST_F(LogCommands, the_self_test_logs_each_level_and_the_debug_only_line_in_debug_mode) {
  install();
  lg::set_debug_enabled(true);
  lg::set_max_level(lg::LevelFilter::Trace);
  commands::test_log_levels();
  auto all = records();
  // Five levels plus the line written only in debug mode. ASSERT stops the test here because the
  // indexes below need all six.
  ASSERT_EQ(all.size(), 6u);
  const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  for (int i = 0; i < 5; ++i) {
    std::string head = std::string("[zarn_lib][") + names[i] + "] ";
    ASSERT_TRUE(all[i].starts_with(head)) << all[i];
    // The search starts after the head, so the level name in the brackets does not count as a
    // match.
    EXPECT_NE(all[i].find(names[i], head.size()), std::string::npos)
        << "the sentence names its level: " << all[i];
  }
  EXPECT_TRUE(all[5].starts_with("[zarn_lib][DEBUG] [test] ")) << all[5];

  // The logger is not installed again: the test relies on the next record creating the file anew.
  // At Info with the flag off, TRACE, DEBUG and the debug-only line disappear, which leaves three.
  fs::remove(log_file_);
  lg::set_debug_enabled(false);
  lg::set_max_level(lg::LevelFilter::Info);
  commands::test_log_levels();
  all = records();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[0].starts_with("[zarn_lib][INFO] "));
  EXPECT_TRUE(all[2].starts_with("[zarn_lib][ERROR] "));
}

}  // namespace
