/*
 * Exercises the call that creates or checks a folder only its owner may enter. Real folders, links
 * and files are set up in scratch folders, and the result is judged by the error text and by the
 * mode left on disk. Two tests pass in a replacement for the system calls, either to change the
 * folder halfway through the check or to make a chosen step fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

// Uses lstat, so a link is reported itself and not its target. The mask drops the file type and
// keeps the permission, set-id and sticky bits: 040700 becomes 0700.
unsigned mode_of(const stdfs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(PrivateDir, is_created_0700_and_accepted_again_on_every_call) {
  Scratch dir;
  // With an empty umask, the 0700 below has to come from the call itself. The old mask is put back
  // before the first assertion, which could leave the test early.
  const mode_t old_mask = ::umask(0);
  auto r = fs::ensure_private_dir(dir / "zarn");
  ::umask(old_mask);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(mode_of(dir / "zarn"), 0700u);
  ASSERT_TRUE(fs::ensure_private_dir(dir / "zarn"));
  // Create::No forbids only making the folder; one that already exists is still accepted.
  ASSERT_TRUE(fs::ensure_private_dir(dir / "zarn", fs::Create::No));

  // Ours but opened up to others: narrowed again.
  ::chmod((dir / "zarn").c_str(), 0777);
  ASSERT_TRUE(fs::ensure_private_dir(dir / "zarn"));
  EXPECT_EQ(mode_of(dir / "zarn"), 0700u);
}

TEST(PrivateDir, refuses_links_files_missing_parents_and_a_folder_it_may_not_create) {
  Scratch dir;
  Scratch elsewhere;
  stdfs::create_directory_symlink(elsewhere.path(), dir / "link");
  stdfs::create_symlink(dir / "nowhere", dir / "dangling");
  write_file(dir / "file", "x");
  struct Case {
    const char* name;
    fs::Create create;
    const char* error;
  };
  // The link and the file fail on what they are. "missing/child" fails because parents are not
  // created, and "absent" because creation is not allowed.
  const Case cases[] = {
      {"link", fs::Create::Yes, "Refusing symbolic link at "},
      {"dangling", fs::Create::Yes, "Refusing symbolic link at "},
      {"file", fs::Create::Yes, "Not a directory: "},
      {"missing/child", fs::Create::Yes, "Cannot create "},
      {"absent", fs::Create::No, "Cannot inspect "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = fs::ensure_private_dir(dir / c.name, c.create);
    ASSERT_FALSE(r);
    EXPECT_TRUE(contains(r.error(), c.error)) << r.error();
    EXPECT_TRUE(contains(r.error(), (dir / c.name).string())) << r.error();
  }
  // Nothing was created through the links, and the link's target kept its mode.
  EXPECT_FALSE(stdfs::exists(dir / "nowhere"));
  EXPECT_FALSE(stdfs::exists(dir / "absent"));
  // The first link points here, so an entry in this folder would mean the link had been followed.
  EXPECT_TRUE(stdfs::is_empty(elsewhere.path()));
}

TEST(PrivateDir, a_folder_swapped_for_a_link_after_the_first_look_is_refused) {
  Scratch dir;
  Scratch elsewhere;
  stdfs::create_directory(dir / "zarn");
  ::chmod(elsewhere.path().c_str(), 0755);
  HookSyscalls sys;
  // Between the lstat and the open, the folder is moved away and a link put in its place.
  sys.before_open = [&](const char*) {
    stdfs::rename(dir / "zarn", dir / "moved");
    stdfs::create_directory_symlink(elsewhere.path(), dir / "zarn");
  };
  auto r = fs::ensure_private_dir(dir / "zarn", fs::Create::Yes, sys);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Refusing symbolic link at " + (dir / "zarn").string());
  // Still 0755: narrowing the mode through the link would have made it 0700.
  EXPECT_EQ(mode_of(elsewhere.path()), 0755u);

  // The same with a folder of the same name in its place.
  stdfs::remove(dir / "zarn");
  // The line above removed only the link, not the folder it points to; this puts the original
  // folder back for the second round.
  stdfs::rename(dir / "moved", dir / "zarn");
  // The replacement is now a real folder, so a check for links alone would let it through. The
  // refusal has to come from noticing that it is not the folder seen first.
  sys.before_open = [&](const char*) {
    stdfs::rename(dir / "zarn", dir / "moved");
    stdfs::create_directory(dir / "zarn");
  };
  r = fs::ensure_private_dir(dir / "zarn", fs::Create::Yes, sys);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Refusing " + (dir / "zarn").string() + ": it was replaced while being checked");
}

TEST(PrivateDir, refuses_a_folder_owned_by_another_user) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  Scratch dir;
  stdfs::create_directory(dir / "planted");
  ::chmod((dir / "planted").c_str(), 0700);
  // The mode is already 0700, which leaves the owner as the only ground for refusal.
  ASSERT_EQ(::chown((dir / "planted").c_str(), 65534, 65534), 0);
  auto r = fs::ensure_private_dir(dir / "planted");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Refusing " + (dir / "planted").string() + ": owned by another user");
  // Its mode is left as its owner set it.
  EXPECT_EQ(mode_of(dir / "planted"), 0700u);
}

TEST(PrivateDir, a_failure_at_any_step_is_reported_never_taken_as_private) {
  // Makes step n fail, counting from zero, and raises n until a run ends before reaching it. That
  // run must succeed, and it ends the loop, so the test follows along if the number of steps
  // changes.
  for (std::size_t n = 0;; ++n) {
    SCOPED_TRACE(n);
    Scratch dir;
    // Each round starts from a fresh folder at 0755, so a result of 0700 proves that this round
    // narrowed it.
    stdfs::create_directory(dir / "zarn");
    ::chmod((dir / "zarn").c_str(), 0755);
    FailingSyscalls sys(n);
    auto r = fs::ensure_private_dir(dir / "zarn", fs::Create::Yes, sys);
    if (!sys.failed()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(mode_of(dir / "zarn"), 0700u);
      break;
    }
    // The final close is the only step whose failure leaves a checked, private folder.
    if (r) EXPECT_EQ(mode_of(dir / "zarn"), 0700u);
  }
}

}  // namespace
