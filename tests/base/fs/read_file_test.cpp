/*
 * Checks that reading a whole file returns either its full content or an error, never a part. The
 * tests cover the size cap, files that grow during the read, the split between missing and
 * unreadable paths, and a failure injected at each system call in turn.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/fs/fs.hpp"
#include "scratch.hpp"
#include "support/failing_syscalls.hpp"
#include "support/files.hpp"
#include "support/hook_syscalls.hpp"

namespace stdfs = std::filesystem;
using namespace zarn;
using zarn::testing::FailingSyscalls;
using zarn::testing::HookSyscalls;
using zarn::testing::Scratch;
using zarn::testing::write_file;

namespace {

TEST(ReadFile, reads_whole_files_up_to_the_cap) {
  Scratch dir;
  const std::string big(40000, 'x');  // more than one read
  write_file(dir / "big", big);
  // The cap is inclusive: 40000 bytes pass under a cap of 40000 and fail under 39999.
  EXPECT_EQ(fs::read_file(dir / "big", big.size()).value(), big);
  auto r = fs::read_file(dir / "big", big.size() - 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, fs::ReadFailure::TooLarge);
  EXPECT_EQ(r.error().message, "File is larger than 39999 bytes");
  write_file(dir / "empty", "");
  // An empty file fits even a cap of zero.
  EXPECT_EQ(fs::read_file(dir / "empty", 0).value(), "");
}

TEST(ReadFile, a_file_that_grows_while_read_is_still_held_to_the_cap) {
  Scratch dir;
  write_file(dir / "log", std::string(1000, 'a'));
  // The file has 1000 bytes when its size is checked against 4096, then grows to 6000. Only a
  // limit kept during the reading itself can catch that.
  HookSyscalls sys;
  // Another writer appends after the size was checked.
  sys.after_fstat = [&](int) { std::ofstream(dir / "log", std::ios::app) << std::string(5000, 'b'); };
  auto r = fs::read_file(dir / "log", 4096, sys);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, fs::ReadFailure::TooLarge);
}

TEST(ReadFile, tells_a_missing_file_from_one_it_cannot_read) {
  Scratch dir;
  stdfs::create_directory(dir / "folder");
  struct Case {
    stdfs::path path;
    fs::ReadFailure kind;
    const char* message;
  };
  // A path below a missing folder counts as missing too. The null device would read as empty, so
  // it must be refused and not passed off as an empty file.
  const Case cases[] = {
      {dir / "missing", fs::ReadFailure::Missing, "No such file or directory (os error 2)"},
      {dir / "folder", fs::ReadFailure::Failed, "Is a directory (os error 21)"},
      {dir / "missing/below", fs::ReadFailure::Missing, "No such file or directory (os error 2)"},
      {"/dev/null", fs::ReadFailure::Failed, "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto r = fs::read_file(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(ReadFile, a_failure_at_any_step_is_an_error_never_a_shorter_content) {
  Scratch dir;
  // Long enough for several reads, so a failure can strike after part of the content has arrived.
  const std::string content(50000, 'c');
  write_file(dir / "file", content);
  // Fails a later step in each round, until a run finishes without reaching step n; that run must
  // return everything.
  for (std::size_t n = 0;; ++n) {
    SCOPED_TRACE(n);
    FailingSyscalls sys(n);
    auto r = fs::read_file(dir / "file", fs::kDefaultReadCap, sys);
    if (!sys.failed()) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, content);
      break;
    }
    // The close at the end is the one step whose failure loses nothing.
    if (r) {
      EXPECT_EQ(*r, content);
    } else {
      // An injected failure must not be reported as Missing, or a caller could take an existing
      // file for an absent one.
      EXPECT_EQ(r.error().kind, fs::ReadFailure::Failed);
    }
  }
}

}  // namespace
