/*
 * Exercises the replacement of a file through a temporary neighbour that is then moved over the
 * target. The tests look at content, permission bits and leftovers after success and after
 * failure, working with real files in a temporary folder.
 */
#include "settings/file_replace.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_config.hpp"

namespace zarn::settings {
namespace {

class ReplaceFile : public zarn::testing::TempConfigHome {
 protected:
  std::filesystem::path target() const { return root_ / "data.json"; }
};

TEST_F(ReplaceFile, replaces_the_target_and_leaves_no_temporary_file) {
  write(target(), "old");
  ASSERT_TRUE(replace_file(target(), "new", {.missing_dir_text = "dir missing"}));
  EXPECT_EQ(read(target()), "new");
  EXPECT_FALSE(std::filesystem::exists(root_ / "data.tmp"));
}

TEST_F(ReplaceFile, standard_files_follow_the_creation_mask) {
  // The mask belongs to the whole process, so it is restored before the assertion, which could
  // leave the test early. A standard file asks for 0666, and 0666 without 022 is 0644.
  const mode_t old = ::umask(022);
  auto r = replace_file(target(), "x", {.missing_dir_text = "dir missing"});
  ::umask(old);
  ASSERT_TRUE(r);
  EXPECT_EQ(mode_of(target()), 0644u);
}

TEST_F(ReplaceFile, owner_only_files_are_private_even_over_a_wide_leftover_temporary_file) {
  const auto tmp = root_ / "data.tmp";
  write(tmp, "stale");
  ::chmod(tmp.c_str(), 0666);
  // With an empty mask nothing is taken away from the requested mode, so 0600 has to come from the
  // function itself and not from the environment or the 0666 leftover.
  const mode_t old = ::umask(0);
  auto r =
      replace_file(target(), "secret", {.missing_dir_text = "dir missing", .access = FileAccess::owner_only});
  ::umask(old);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(mode_of(target()), 0600u);
  EXPECT_EQ(read(target()), "secret");
}

TEST_F(ReplaceFile, owner_only_never_writes_through_a_planted_symlink) {
  // The link sits at the temporary file's path. Opening that path and following the link would
  // overwrite the victim with the secret.
  const auto victim = root_ / "victim";
  write(victim, "untouched");
  std::filesystem::create_symlink(victim, root_ / "data.tmp");
  ASSERT_TRUE(replace_file(target(), "secret",
                           {.missing_dir_text = "dir missing", .access = FileAccess::owner_only}));
  EXPECT_EQ(read(victim), "untouched");
  EXPECT_EQ(read(target()), "secret");
}

TEST_F(ReplaceFile, failures_keep_the_previous_content) {
  // A bare file name has no parent folder, which is the case that returns the caller's own text
  // instead of a system error.
  EXPECT_EQ(replace_file("plain.json", "x", {.missing_dir_text = "dir missing"}).error(), "dir missing");

  auto in_missing_dir = replace_file(root_ / "nope" / "data.json", "x", {.missing_dir_text = "m"});
  ASSERT_FALSE(in_missing_dir);
  EXPECT_NE(in_missing_dir.error().find("os error"), std::string::npos);

  // A folder in the target's place makes the move fail; the temporary file stays behind.
  std::filesystem::create_directories(target() / "child");
  auto over_dir = replace_file(target(), "x", {.missing_dir_text = "m"});
  ASSERT_FALSE(over_dir);
  EXPECT_TRUE(std::filesystem::is_directory(target()));
  EXPECT_EQ(read(root_ / "data.tmp"), "x");
}

TEST(TemporaryPath, replaces_the_extension_with_tmp) {
  EXPECT_EQ(temporary_path_for("/a/Zarn/settings.json"), "/a/Zarn/settings.tmp");
  EXPECT_EQ(temporary_path_for("/a/Zarn/auth-storage.json"), "/a/Zarn/auth-storage.tmp");
}

}  // namespace
}  // namespace zarn::settings
