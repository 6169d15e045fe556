#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/fs/fs.hpp"
#include "scratch.hpp"
#include "support/failing_syscalls.hpp"
#include "support/files.hpp"
#include "support/hook_syscalls.hpp"

namespace stdfs = std::filesystem;
using namespace zarn;
using zarn::testing::Failing;
using zarn::testing::FailingSyscalls;
using zarn::testing::HookSyscalls;
using zarn::testing::read_file;
using zarn::testing::Scratch;
using zarn::testing::write_file;

namespace {

unsigned mode_of(const stdfs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A payload long enough to take several writes when they are cut to 7 bytes.
const std::string kNew = std::string(100, 'n') + "new content\n";
const std::string kOld = "old content\n";

TEST(ReplaceFile, a_failure_at_any_step_leaves_the_old_or_the_new_content_and_no_temporary_file) {
  struct Case {
    const char* name;
    bool target_exists;
    std::size_t max_write;
  };
  for (Case c : {Case{"over an existing file", true, SIZE_MAX}, Case{"a new file", false, SIZE_MAX},
                 Case{"short writes", true, 7}}) {
    SCOPED_TRACE(c.name);
    std::size_t steps = 0;
    for (std::size_t n = 0;; ++n) {
      SCOPED_TRACE(n);
      Scratch dir;
      const auto target = dir / "settings.json";
      if (c.target_exists) write_file(target, kOld);
      FailingSyscalls sys(n, Failing::Only, EIO, c.max_write);
      auto r = fs::replace_file(target, kNew, 0600, sys);
      if (!sys.failed()) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(read_file(target), kNew);
        EXPECT_EQ(dir.names(), std::set<std::string>{"settings.json"});
        steps = n;
        break;
      }
      // Releasing the folder is the last call, and its failure loses nothing.
      if (sys.calls() == n + 1 && r) {
        EXPECT_EQ(read_file(target), kNew);
        continue;
      }
      ASSERT_FALSE(r) << "a failed step was reported as success";
      EXPECT_EQ(r.error(), "Input/output error (os error 5)");
      // Only the folder flush comes after the rename: then the new content is already in place.
      const auto names = dir.names();
      if (c.target_exists || names.contains("settings.json")) {
        const auto now = read_file(target);
        EXPECT_TRUE(now == kOld || now == kNew) << now;
      }
      EXPECT_TRUE(names.empty() || names == std::set<std::string>{"settings.json"})
          << "left behind: " << names.size() << " names, first " << *names.begin();
    }
    // open folder, create, write(s), fsync, close, rename, fsync folder, close folder.
    EXPECT_GE(steps, c.max_write == SIZE_MAX ? 7u : 7u + kNew.size() / 7);
  }
}

TEST(ReplaceFile, failing_every_step_from_some_point_on_still_loses_nothing) {
  for (std::size_t n = 0;; ++n) {
    SCOPED_TRACE(n);
    Scratch dir;
    const auto target = dir / "tokens.json";
    write_file(target, kOld);
    // The clean-up itself fails too here: the temporary file may then stay, but the target never
    // holds a part.
    FailingSyscalls sys(n, Failing::FromThen, ENOSPC);
    auto r = fs::replace_file(target, kNew, 0600, sys);
    const auto now = read_file(target);
    EXPECT_TRUE(now == kOld || now == kNew) << now;
    if (!sys.failed()) break;
    if (sys.calls() > n + 1) EXPECT_FALSE(r);
  }
}

TEST(ReplaceFile, the_file_gets_the_callers_mode_whatever_the_old_one_had) {
  Scratch dir;
  const auto target = dir / "tokens.json";
  write_file(target, kOld);
  ::chmod(target.c_str(), 0644);
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(fs::replace_file(target, kNew, 0600));
  EXPECT_EQ(mode_of(target), 0600u);
  ASSERT_TRUE(fs::replace_file(dir / "handler.desktop", "[Desktop Entry]\n", 0644));
  EXPECT_EQ(mode_of(dir / "handler.desktop"), 0644u);
  // The umask still narrows what the caller asks for.
  ::umask(077);
  ASSERT_TRUE(fs::replace_file(dir / "narrowed", "x", 0644));
  EXPECT_EQ(mode_of(dir / "narrowed"), 0600u);
  ::umask(old_mask);
}

TEST(ReplaceFile, a_link_planted_at_the_temporary_name_is_never_followed) {
  Scratch dir;
  Scratch elsewhere;
  const auto victim = elsewhere / "victim";
  write_file(victim, "precious");
  // Another user sharing the folder plants a link at the name about to be created, as they could
  // if the name were predictable; the write moves on to a fresh name.
  HookSyscalls sys;
  int plants = 0;
  sys.before_openat = [&](int folder, const char* name) {
    if (plants++ == 0) EXPECT_EQ(::symlinkat(victim.c_str(), folder, name), 0);
  };
  auto r = fs::replace_file(dir / "state.json", kNew, 0600, sys);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(plants, 2);
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(dir / "state.json"), kNew);
}

TEST(ReplaceFile, refuses_targets_it_cannot_replace_and_leaves_nothing_behind) {
  Scratch dir;
  stdfs::create_directory(dir / "a-folder");
  write_file(dir / "a-folder/inside", "kept");
  auto r = fs::replace_file(dir / "a-folder", kNew, 0600);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(dir / "a-folder/inside"), "kept");
  EXPECT_EQ(dir.names(), std::set<std::string>{"a-folder"});

  r = fs::replace_file(dir / "missing-folder/file", kNew, 0600);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");

  EXPECT_FALSE(fs::replace_file(dir.path() / "", kNew, 0600));
}

TEST(ReplaceFile, a_link_at_the_target_is_replaced_not_written_through) {
  Scratch dir;
  Scratch elsewhere;
  write_file(elsewhere / "victim", "precious");
  stdfs::create_symlink(elsewhere / "victim", dir / "settings.json");
  ASSERT_TRUE(fs::replace_file(dir / "settings.json", kNew, 0600));
  EXPECT_FALSE(stdfs::is_symlink(dir / "settings.json"));
  EXPECT_EQ(read_file(dir / "settings.json"), kNew);
  EXPECT_EQ(read_file(elsewhere / "victim"), "precious");
}

TEST(ReplaceFile, empty_content_and_a_relative_target_work) {
  Scratch dir;
  const auto old_cwd = stdfs::current_path();
  stdfs::current_path(dir.path());
  auto r = fs::replace_file("relative.txt", "", 0600);
  stdfs::current_path(old_cwd);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(stdfs::exists(dir / "relative.txt"));
  EXPECT_EQ(stdfs::file_size(dir / "relative.txt"), 0u);
}

}  // namespace
