/*
 * Checks how a download gets its file: the suggested name is cleaned into a single folder entry,
 * numbered when that entry is taken, shortened to a byte limit and claimed on disk. The name rules
 * are tested as plain text tables. The fixture tests call reserve on a real temporary folder and
 * then look at what exists there. reserve gives back the claimed path or an error text.
 */
#include "platform/shell/downloads.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/files.hpp"

namespace zarn::shell::downloads {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  std::string suggested;
  std::string cleaned;
};

TEST(DownloadNames, a_suggested_name_becomes_one_safe_folder_entry) {
  // Slashes and backslashes become underscores, control bytes are dropped, and a result that is
  // empty, "." or ".." becomes "download". So "../../.bashrc" turns into ".._.._.bashrc": without
  // separators the dots no longer climb. "..." is an ordinary file name and stays.
  const NameCase cases[] = {
      {"zarn-log-2026-01-02T03:04:05.000Z.txt", "zarn-log-2026-01-02T03:04:05.000Z.txt"},
      {"../../.bashrc", ".._.._.bashrc"},
      {"/etc/passwd", "_etc_passwd"},
      {"a\\b.png", "a_b.png"},
      {"line\nbreak\ttab\x7f\x01.txt", "linebreaktab.txt"},
      {"stats über.png", "stats über.png"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"\n\r", "download"},
      {"...", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_name(c.suggested), c.cleaned) << "suggested: " << c.suggested;
}

struct NumberCase {
  std::string name;
  int number;
  std::string expected;
};

TEST(DownloadNames, a_number_goes_before_the_extension) {
  // Number 1 means the plain name. The split is at the last dot, so "archive.tar.gz" gives
  // "archive.tar (2).gz", and a leading dot does not start an extension, so ".env" gives ".env
  // (2)".
  const NumberCase cases[] = {
      {"notes.txt", 1, "notes.txt"},       {"notes.txt", 2, "notes (2).txt"},
      {"notes.txt", 13, "notes (13).txt"}, {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {"README", 3, "README (3)"},         {".env", 2, ".env (2)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(numbered_name(c.name, c.number), c.expected) << c.name << " #" << c.number;
}

TEST(DownloadNames, a_long_name_is_shortened_on_a_character_boundary_keeping_number_and_extension) {
  // 200 two-byte characters: any cut at an odd byte would split one.
  std::string stem;
  for (int i = 0; i < 200; ++i) stem += "é";
  const std::string name = numbered_name(stem + ".txt", 2);
  EXPECT_LE(name.size(), kMaxNameBytes);
  EXPECT_TRUE(name.ends_with(" (2).txt")) << name;
  const std::string kept = name.substr(0, name.size() - std::string(" (2).txt").size());
  // Each "é" takes two bytes, so an even length means that no character was cut in half.
  EXPECT_EQ(kept.size() % 2, 0u);
  EXPECT_EQ(stem.substr(0, kept.size()), kept);
  // An extension as long as a whole entry is cut as part of the stem.
  EXPECT_LE(numbered_name("a." + std::string(300, 'x'), 2).size(), kMaxNameBytes);
}

class DownloadReserve : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at once apart. The folder is cleared first
    // because an earlier run with the same id may have left it behind.
    dir_ = fs::path(::testing::TempDir()) / ("shell-downloads-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(DownloadReserve, a_taken_name_gets_the_next_number_and_the_old_file_is_kept) {
  const fs::path folder = dir_ / "Downloads";  // missing: made on the first download
  auto first = reserve(folder, "log.txt");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, folder / "log.txt");
  zarn::testing::write_file(*first, "first");
  auto second = reserve(folder, "log.txt");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, folder / "log (2).txt");
  // Nothing was written to the second file, yet its name counts as taken: reserve itself creates
  // the empty file that claims it. Without that, two downloads could be given the same path.
  auto third = reserve(folder, "log.txt");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*third, folder / "log (3).txt");
  EXPECT_EQ(zarn::testing::read_file(folder / "log.txt"), "first");
  EXPECT_EQ(fs::file_size(*second), 0u);
}

TEST_F(DownloadReserve, a_link_planted_under_the_name_is_never_followed) {
  const fs::path folder = dir_ / "Downloads";
  fs::create_directories(folder);
  const fs::path outside = dir_ / "outside.txt";  // does not exist: a dangling link
  // fs::exists follows links and reports a dangling one as missing, so a check of that kind before
  // creating would write through to outside.txt. The link has to count as a taken name, which
  // moves this download on to number 2.
  fs::create_symlink(outside, folder / "log.txt");
  auto got = reserve(folder, "log.txt");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, folder / "log (2).txt");
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(fs::is_symlink(folder / "log.txt"));
}

TEST_F(DownloadReserve, a_separator_in_the_name_never_leaves_the_folder) {
  const fs::path folder = dir_ / "Downloads";
  auto got = reserve(folder, "../escaped.txt");
  ASSERT_TRUE(got) << got.error();
  // The slash was replaced, so the whole text is one entry directly inside the folder and not a
  // step up from it.
  EXPECT_EQ(got->parent_path(), folder);
  EXPECT_FALSE(fs::exists(dir_ / "escaped.txt"));
}

TEST_F(DownloadReserve, a_folder_that_is_a_file_is_a_clear_error) {
  zarn::testing::write_file(dir_ / "Downloads", "not a folder");
  auto got = reserve(dir_ / "Downloads", "log.txt");
  ASSERT_FALSE(got);
  // The error has to name the path that is in the way; its other wording is left open.
  EXPECT_NE(got.error().find((dir_ / "Downloads").string()), std::string::npos) << got.error();
}

}  // namespace
}  // namespace zarn::shell::downloads
