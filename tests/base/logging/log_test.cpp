/*
 * Tests the logger from the format of one line up to its file and web outputs. Records first pass
 * the level and target filter, then go to the file, which is bounded in size and reopened when it
 * vanishes, and to a web sink that runs on another thread. Logger state is process-wide, so most
 * tests use the fixture that resets it. Tests that use the sink wait for it to go idle before they
 * read what it collected.
 */
#include "base/logging/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "base/logging/text.hpp"
#include "log_fixture.hpp"

namespace fs = std::filesystem;
using namespace zarn::logging;
using zarn::logging::test::lines_of;
using zarn::logging::test::LogFixture;
using zarn::logging::test::read_file;

namespace {

// Adds 999 milliseconds, so a formatter that rounded to the nearest second instead of cutting
// would show the next second and fail.
std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{999};
}

TEST(LogLine, is_bracketed_utc_date_time_target_and_capital_level) {
  struct Case {
    Level level;
    const char* level_text;
    int web;
  };
  const Case cases[] = {{Level::Error, "ERROR", 5},
                        {Level::Warn, "WARN", 4},
                        {Level::Info, "INFO", 3},
                        {Level::Debug, "DEBUG", 2},
                        {Level::Trace, "TRACE", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level_text);
    EXPECT_EQ(format_line(c.level, "zarn_lib::config", "API URL: x", utc(2026, 1, 2, 3, 4, 5)),
              std::string("[2026-01-02][03:04:05][zarn_lib::config][") + c.level_text + "] API URL: x");
    EXPECT_EQ(level_name(c.level), c.level_text);
    EXPECT_EQ(web_level_number(c.level), c.web);
  }
  // An empty message still leaves the blank after the level, which the message reader of the
  // fixture relies on.
  EXPECT_EQ(format_line(Level::Info, "zarn_lib", "", utc(1999, 12, 31, 23, 59, 59)),
            "[1999-12-31][23:59:59][zarn_lib][INFO] ");
}

TEST(LogLine, invalid_utf8_becomes_the_replacement_character) {
  // The \xc3 wants a continuation byte and meets a blank. Just the lead byte is replaced; the
  // blank survives.
  EXPECT_EQ(format_line(Level::Warn, "t\xff", "a\xc3 b", utc(2026, 6, 7, 8, 9, 10)),
            "[2026-06-07][08:09:10][t\xEF\xBF\xBD][WARN] a\xEF\xBF\xBD b");
}

// A record must pass two tests: its level against the maximum, and for a listed library target
// also the warn cap. The stricter one wins, so "sqlite" at warn passes under Trace but not under
// Error.
TEST(LogLevels, the_maximum_level_and_the_library_caps_decide_what_passes) {
  struct Case {
    LevelFilter max;
    Level level;
    const char* target;
    bool passes;
  };
  const Case cases[] = {
      {LevelFilter::Trace, Level::Trace, "zarn_lib", true},
      {LevelFilter::Info, Level::Debug, "zarn_lib", false},
      {LevelFilter::Info, Level::Info, "zarn_lib", true},
      {LevelFilter::Warn, Level::Info, "zarn_lib::config", false},
      {LevelFilter::Error, Level::Warn, "zarn_lib", false},
      {LevelFilter::Error, Level::Error, "zarn_lib", true},
      {LevelFilter::Off, Level::Error, "zarn_lib", false},
      // Library targets stay at warn even when everything else is at trace.
      {LevelFilter::Trace, Level::Info, "sqlite", false},
      {LevelFilter::Trace, Level::Warn, "sqlite", true},
      {LevelFilter::Trace, Level::Debug, "curl::http2", false},
      {LevelFilter::Trace, Level::Error, "webkit", true},
      {LevelFilter::Trace, Level::Trace, "gtk", false},
      {LevelFilter::Trace, Level::Info, "openssl", false},
      {LevelFilter::Trace, Level::Info, "websocket::frames", false},
      // Only the name itself or its "::" children are capped.
      {LevelFilter::Trace, Level::Info, "sqlitex", true},
      {LevelFilter::Trace, Level::Info, "zarn_lib::sqlite", true},
      // The cap does not lift the maximum.
      {LevelFilter::Error, Level::Warn, "sqlite", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.target << " level " << int(c.level) << " max " << int(c.max));
    set_max_level(c.max);
    EXPECT_EQ(enabled(c.level, c.target), c.passes);
  }
  // The maximum outlives the test, so it is opened again for tests that follow in the same
  // process.
  set_max_level(LevelFilter::Trace);
}

// Counts how often a value is really turned into text; the formatter below raises the number.
struct Counted {
  static inline int formatted = 0;
};

int side_effect_calls = 0;
int side_effect() { return ++side_effect_calls; }

}  // namespace

// A specialization of fmt::formatter cannot be declared inside the unnamed namespace, which is why
// that namespace is closed above and opened again below.
template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(const Counted&, fmt::format_context& ctx) const {
    ++Counted::formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace {

TEST_F(LogFixture, suppressed_records_cost_no_formatting) {
  install();
  set_max_level(LevelFilter::Info);
  Counted::formatted = 0;
  side_effect_calls = 0;
  // The first call is stopped by the maximum level, the second by the library cap. Both are plain
  // functions, so Counted{} is built but must not be formatted. The macro goes further and must
  // not evaluate side_effect() at all.
  debug("zarn_lib", "{}", Counted{});
  info("sqlite", "{}", Counted{});
  ZARN_LOG_TRACE("zarn_lib", "{}", side_effect());
  EXPECT_EQ(Counted::formatted, 0);
  EXPECT_EQ(side_effect_calls, 0) << "a suppressed macro must not evaluate its arguments";
  info("zarn_lib", "{}", Counted{});
  ZARN_LOG_WARN("zarn_lib", "n={}", side_effect());
  EXPECT_EQ(Counted::formatted, 1);
  // "n=1" shows that the admitted macro evaluated its argument, and did so for the first time.
  EXPECT_EQ(messages(), (std::vector<std::string>{"counted", "n=1"}));
}

TEST_F(LogFixture, messages_taken_as_they_are_are_not_format_strings) {
  install();
  // The text holds an unbalanced "}{", which would be an error if it were parsed as a format
  // string.
  log_message(Level::Info, "zarn_lib", "{} {0} {:x} }{");
  EXPECT_EQ(messages(), std::vector<std::string>{"{} {0} {:x} }{"});
}

TEST_F(LogFixture, lines_logged_before_the_file_target_still_reach_the_file_in_order) {
  info("zarn_lib::config", "early {}", 1);
  warn("zarn_lib", "early {}", 2);
  // Nothing may touch the disk before a target is known; the two early lines are held until
  // install() and must land ahead of "late".
  EXPECT_FALSE(fs::exists(file_));
  install();
  info("zarn_lib", "late");
  auto lines = file_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("[zarn_lib::config][INFO] early 1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("[zarn_lib][WARN] early 2"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("[zarn_lib][INFO] late"), std::string::npos) << lines[2];
}

TEST_F(LogFixture, the_early_buffer_is_bounded_and_says_what_it_dropped) {
  const std::string filler(1000, 'x');
  // Each line is longer than 1000 bytes once its stamp and number are added, so this many lines
  // come to about twice the buffer and some must be dropped.
  const int count = 2 * static_cast<int>(kMaxPendingBytes / 1000);
  for (int i = 0; i < count; ++i) info("zarn_lib", "{} {}", i, filler);
  install();
  auto lines = file_lines();
  ASSERT_FALSE(lines.empty());
  // The notice takes the first place in the file. The newest line must survive, so room is made by
  // giving up older ones.
  EXPECT_NE(lines.front().find("[zarn_lib::logging][WARN] "), std::string::npos);
  EXPECT_NE(lines.front().find("earlier log lines were dropped before the log file was opened"),
            std::string::npos);
  EXPECT_NE(lines.back().find(std::to_string(count - 1) + " " + filler), std::string::npos);
  // The 200 bytes leave room for the notice on top of the buffered lines.
  EXPECT_LE(fs::file_size(file_), kMaxPendingBytes + 200);
}

TEST_F(LogFixture, an_existing_file_is_appended_to) {
  // The temporary stream closes at the end of the statement, so the line is on disk before the
  // logger opens the file.
  std::ofstream(file_) << "[2026-01-01][00:00:00][zarn_lib][INFO] before\n";
  install();
  info("zarn_lib", "after");
  auto m = messages();
  EXPECT_EQ(m, (std::vector<std::string>{"before", "after"}));
}

// The line length for target "t" at INFO: the fixed stamp, brackets and blank, the message and LF.
std::size_t line_size(std::size_t message_size) {
  // Goes through the real formatter, so the sizes in these tests follow a change of the line
  // format. For a 10 byte message it is 22 for the stamp, 3 for "[t]", 6 for "[INFO]", 1 blank, 10
  // and the LF, 43 in all.
  return format_line(Level::Info, "t", "", std::chrono::system_clock::now()).size() + message_size + 1;
}

TEST_F(LogFixture, a_line_that_would_pass_the_limit_replaces_the_file_first) {
  const std::size_t tail = 100;
  {
    std::ofstream out(file_, std::ios::binary);
    // Fills the file to the limit less one line with a 100 byte message; the - 1 makes room for
    // the LF written after it. The block closes the stream before the logger opens the file.
    out << std::string(kMaxLogFileBytes - line_size(tail) - 1, 'o') << '\n';
  }
  install();
  info("t", "{}", std::string(tail, 'a'));  // lands exactly on the limit
  EXPECT_EQ(fs::file_size(file_), kMaxLogFileBytes);
  // The file is exactly full, so even this short line would pass the limit. The old content goes
  // and the new line stands alone.
  info("t", "{}", std::string(10, 'b'));
  EXPECT_EQ(fs::file_size(file_), line_size(10));
  auto lines = file_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("[t][INFO] bbbbbbbbbb"));
  // The old content is not kept under another name: the folder holds one entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(LogFixture, one_line_larger_than_the_limit_is_cut_to_fit_on_a_character_boundary) {
  install();
  // The text is built from two-byte characters, so a cut that looked at bytes alone could land
  // between the halves of one.
  std::string huge;
  while (huge.size() < kMaxLogFileBytes + 10) huge += "\xC3\xA9";  // "é", two bytes each
  info("t", "{}", huge);
  auto text = read_file(file_);
  EXPECT_LE(text.size(), kMaxLogFileBytes);
  // The line is shortened early enough that its LF still fits below the limit.
  EXPECT_EQ(text.back(), '\n');
  EXPECT_TRUE(is_valid_utf8(text)) << "the cut must not split a character";
}

// Keeps standard output quiet while megabytes of lines are logged.
class QuietStdout {
 public:
  // Keeps a duplicate of the real standard output, since dup2 closes the descriptor it replaces.
  QuietStdout() : saved_(::dup(STDOUT_FILENO)) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~QuietStdout() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST_F(LogFixture, writing_25_mib_never_leaves_more_than_one_file_or_one_over_10_mib) {
  install();
  QuietStdout quiet;
  // With the stamp and the number a line is a little over 1500 bytes, so a batch of 200 adds some
  // 300 kB. That is far below the limit, so the file is replaced at most once between two checks.
  const std::string payload(1500, 'z');
  std::uintmax_t written = 0;
  std::uintmax_t last_size = 0;
  int replacements = 0;
  int batch = 0;
  while (written < 25u * 1024 * 1024) {
    for (int i = 0; i < 200; ++i) {
      const std::string message = fmt::format("{} {}", batch * 200 + i, payload);
      info("t", "{}", message);
      written += line_size(message.size());
    }
    ++batch;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      ++files;
      EXPECT_EQ(entry.path().filename(), "zarn.log");
    }
    ASSERT_EQ(files, 1) << "after batch " << batch;
    auto size = fs::file_size(file_);
    ASSERT_LE(size, kMaxLogFileBytes) << "after batch " << batch;
    // The file just grows between replacements, so a smaller size than at the last check means it
    // was started anew.
    if (size < last_size) ++replacements;
    last_size = size;
  }
  // At a limit of 10 MiB, 25 MiB fill the file twice and begin a third.
  EXPECT_GE(replacements, 2);
  // The file starts with a whole line after its last replacement.
  auto text = read_file(file_);
  EXPECT_TRUE(text.starts_with("[")) << text.substr(0, 40);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(LogFixture, a_deleted_log_file_is_created_again) {
  install();
  info("zarn_lib", "one");
  // The open descriptor would still take writes after the removal, but they would reach a file
  // without a name. The logger must notice that the path is gone, and "one" is lost with the old
  // file.
  fs::remove(file_);
  info("zarn_lib", "two");
  EXPECT_EQ(messages(), std::vector<std::string>{"two"});
}

TEST_F(LogFixture, lines_wait_while_the_log_file_cannot_be_opened) {
  const fs::path file = dir_ / "sub/zarn.log";
  // The folder "sub" does not exist yet, and installing the target must succeed all the same.
  ASSERT_TRUE(install_file_target(file));
  info("zarn_lib", "one");
  fs::remove_all(dir_ / "sub");
  // With the folder gone this line has nowhere to go. It is held back and written ahead of "three"
  // once the folder is there again; "one" went away with the folder.
  info("zarn_lib", "two");
  fs::create_directories(dir_ / "sub");
  info("zarn_lib", "three");
  auto lines = lines_of(read_file(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("] two"));
  EXPECT_TRUE(lines[1].ends_with("] three"));
}

TEST_F(LogFixture, lines_from_many_threads_never_interleave) {
  install();
  QuietStdout quiet;
  // The pattern below takes one digit for the thread and the letters a to h, so more than 8
  // threads need a wider pattern.
  constexpr int kThreads = 8, kLines = 1500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Captures t by value, because the loop changes it while the threads are running.
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        info("zarn_lib::t", "thread {} line {} {}", t, i, std::string(200, 'a' + t));
    });
  }
  for (auto& th : threads) th.join();
  auto lines = file_lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  // The back reference asks for 199 more of the letter just matched, 200 in all. A piece of
  // another thread's line in between would break the run.
  const std::regex shape(
      R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[zarn_lib::t\]\[INFO\] thread (\d) line \d+ ([a-h])\2{199})");
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 80);
    int t = std::stoi(m[1]);
    EXPECT_EQ(line.find("line " + std::to_string(next[t]) + " "), line.find("line "));
    ++next[t];
  }
}

TEST_F(LogFixture, the_web_sink_gets_every_record_in_order_off_the_logging_thread) {
  install();
  std::mutex mu;
  std::vector<std::pair<std::string, int>> got;
  std::vector<std::thread::id> threads;
  set_web_sink([&](std::string message, int level) {
    std::lock_guard lock(mu);
    got.emplace_back(std::move(message), level);
    threads.push_back(std::this_thread::get_id());
  });
  error("zarn_lib", "e");
  trace("zarn_lib", "t");
  info("zarn_lib", "i");
  // Delivery is asynchronous, so the collected lines are complete only after the sink has gone
  // idle. The wait comes before the lock below, since the sink needs the same mutex to finish.
  test_seams::wait_web_idle();
  std::lock_guard lock(mu);
  ASSERT_EQ(got.size(), 3u);
  auto file = file_lines();
  ASSERT_EQ(file.size(), 3u);
  const int levels[] = {5, 1, 3};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].first, file[i]) << "the pages get the line as the file has it";
    EXPECT_EQ(got[i].second, levels[i]);
    EXPECT_NE(threads[i], std::this_thread::get_id());
  }
}

TEST_F(LogFixture, a_stalled_web_sink_never_blocks_the_logger) {
  install();
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> delivered{0};
  // The first call blocks here until the test sets release, which holds up the deliveries queued
  // behind it.
  set_web_sink([&](std::string, int) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    ++delivered;
  });
  for (int i = 0; i < 50; ++i) info("zarn_lib", "line {}", i);
  // Had the logger waited for the sink, the loop above would never have ended.
  EXPECT_EQ(file_lines().size(), 50u) << "the file got every line while the pages were stalled";
  EXPECT_EQ(delivered.load(), 0);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // Waiting for idle is possible only after the release; before it, the sink could not finish.
  test_seams::wait_web_idle();
  EXPECT_EQ(delivered.load(), 50);
}

// The shell removes its sink on the way down and then destroys what the sink refers to.
TEST_F(LogFixture, removing_the_web_sink_returns_only_once_a_call_in_progress_has_ended) {
  install();
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The sink holds a copy of the shared future and waits on it, which keeps the call open for as
  // long as the test needs.
  set_web_sink([&, released](std::string, int) {
    entered = true;
    released.wait();
    finished = true;
  });
  info("zarn_lib", "one");
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The removal runs on a thread of its own, because it has to block while the test goes on to
  // look at it and to release the sink.
  auto removed = std::async(std::launch::async, [] { set_web_sink(nullptr); });
  // The sink is known to be inside its call, so a removal still pending after 200 ms is waiting
  // for that call.
  EXPECT_EQ(removed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "returned while the sink was still running";
  release.set_value();
  removed.get();
  EXPECT_TRUE(finished);

  // A sink that removes itself is not left waiting for its own call.
  set_web_sink([](std::string, int) { set_web_sink(nullptr); });
  // This record makes the sink remove itself from inside its own call. If the removal waited for
  // that call to end, the idle wait below would never return. "three" is then logged with no sink
  // set.
  info("zarn_lib", "two");
  test_seams::wait_web_idle();
  info("zarn_lib", "three");
  test_seams::wait_web_idle();
}

TEST_F(LogFixture, records_logged_by_the_web_sink_do_not_come_back_to_it) {
  install();
  std::atomic<int> calls{0};
  // Each delivery logs another record. Were that record delivered as well, the sink would feed
  // itself without end.
  set_web_sink([&](std::string, int) {
    ++calls;
    warn("zarn_lib", "emitting to the pages failed");
  });
  info("zarn_lib", "one");
  test_seams::wait_web_idle();
  EXPECT_EQ(calls.load(), 1);
  // The record from inside the sink is kept from the sink, not from the file.
  EXPECT_EQ(messages(), (std::vector<std::string>{"one", "emitting to the pages failed"}));
}

}  // namespace
