/*
 * Checks PendingFile, which collects a write in a randomly named file beside its target and puts
 * it in place on commit. One test drops the pending file without committing. The other uses a
 * system call hook to put a link at the chosen name just before it is opened. What counts is the
 * state of the folder afterwards: its entries and their contents.
 */
#include "platform/shell/file_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/hook_syscalls.hpp"

namespace zarn::shell::files {
namespace {

namespace fs = std::filesystem;

class FileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("shell-write-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Counts names, hidden files and links included, so a leftover pending file shows whatever it is
  // called.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }
  fs::path dir_;
};

TEST_F(FileWrite, a_pending_file_is_invisible_until_committed_and_gone_when_dropped) {
  const fs::path target = dir_ / "take.wav";
  zarn::testing::write_file(target, "old");
  {
    // The inner block ends the pending file's life before the last checks, since its destructor
    // removes the uncommitted file. Inside the block there are two entries, the target and the
    // pending file.
    auto pending = PendingFile::beside(target, 0600);
    ASSERT_TRUE(pending) << pending.error();
    ASSERT_TRUE(pending->write("half"));
    EXPECT_EQ(zarn::testing::read_file(target), "old");
    EXPECT_EQ(entries(), 2u);
  }
  EXPECT_EQ(zarn::testing::read_file(target), "old");
  EXPECT_EQ(entries(), 1u);
}

// Another user plants a link at the very name the write is about to create: it is never
// followed, and the write takes another random name.
TEST_F(FileWrite, a_link_planted_at_the_pending_name_is_never_followed) {
  const fs::path victim = dir_ / "victim.txt";
  zarn::testing::write_file(victim, "theirs");
  const fs::path target = dir_ / "take.wav";
  zarn::testing::HookSyscalls sys;
  std::vector<std::string> names;
  // Runs just before an openat and sees the random name chosen for it. Planting at the first name
  // alone lets the second try succeed.
  sys.before_openat = [&](int, const char* name) {
    names.emplace_back(name);
    if (names.size() == 1) fs::create_symlink(victim, dir_ / name);
  };
  auto pending = PendingFile::beside(target, 0600, sys);
  ASSERT_TRUE(pending) << pending.error();
  ASSERT_TRUE(pending->write("ours"));
  ASSERT_TRUE(pending->commit());
  EXPECT_EQ(zarn::testing::read_file(victim), "theirs");
  EXPECT_EQ(zarn::testing::read_file(target), "ours");
  // Two names mean two tries: the first met the link, the second created the file that was
  // committed.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
  EXPECT_TRUE(fs::is_symlink(dir_ / names[0]));  // the planted link, left as it was
}

}  // namespace
}  // namespace zarn::shell::files
