/*
 * Checks which files may leave the application's own folders and under what names they land in
 * Downloads. A source path is first resolved to its canonical form and must then lie strictly
 * inside the temp "zarn" folder or the "meeting-audio" folder; the copy applies the same check
 * before it writes anything. Each fixture test builds its own directory tree, so links and
 * look-alike folders can be planted without touching another test. The name helpers are tested
 * apart from the tree, because they work on text alone.
 */
#include "meeting_jobs/audio_export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace zarn::meeting_jobs {
namespace {

namespace fs = std::filesystem;

using zarn::testing::read_file;

// The stream is a temporary that closes at the end of the statement, so the data is on disk before
// the caller goes on.
void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// A temporary directory with its "zarn" root, an application data directory with
// "meeting-audio", a Downloads folder and a home folder outside all of them.
class Containment : public ::testing::Test {
 protected:
  // Downloads is not created here. Tests that need something already standing there make the
  // folder themselves, and the others rely on the copy to create it.
  void SetUp() override {
    fs::create_directories(temp() / "zarn");
    fs::create_directories(appdata() / "meeting-audio" / "meet_1");
    fs::create_directories(home());
    write_file(temp() / "zarn" / "take.opus", "take");
    write_file(appdata() / "meeting-audio" / "meet_1" / "mic.opus", "mic");
    write_file(home() / "secret.txt", "secret");
  }
  fs::path temp() const { return tmp_.path() / "tmp"; }
  fs::path appdata() const { return tmp_.path() / "data"; }
  fs::path home() const { return tmp_.path() / "home"; }
  fs::path downloads() const { return tmp_.path() / "Downloads"; }
  // These are the parents of the allowed folders, not the allowed folders themselves: a file
  // directly under either one is not inside "zarn" or "meeting-audio".
  AudioRoots roots() const { return {temp(), appdata()}; }

  zarn::testing::TempDir tmp_;
};

TEST_F(Containment, files_strictly_inside_either_root_are_accepted_by_their_canonical_path) {
  auto take =
      canonical_zarn_upload_file(roots(), "  file://" + (temp() / "zarn" / "." / "take.opus").string() + " ");
  ASSERT_TRUE(take) << take.error();
  EXPECT_EQ(*take, fs::canonical(temp() / "zarn" / "take.opus"));
  auto mic =
      canonical_zarn_upload_file(roots(), (appdata() / "meeting-audio" / "meet_1" / "mic.opus").string());
  ASSERT_TRUE(mic) << mic.error();
  // A folder passes too, since this check is about place and not about file type. A copy of one
  // fails later, when it is read.
  auto folder = canonical_zarn_upload_file(roots(), (appdata() / "meeting-audio" / "meet_1").string());
  EXPECT_TRUE(folder);
}

// Each path defeats a simpler check. "zarn-evil" starts with the same letters as "zarn", so a
// plain text prefix would accept it; link.opus sits inside but resolves to the home folder; the
// ".." path leaves only once it is resolved. The roots themselves are refused because the rule is
// strictly inside.
TEST_F(Containment, roots_escapes_and_look_alike_siblings_are_refused) {
  fs::create_directories(temp() / "zarn-evil");
  write_file(temp() / "zarn-evil" / "x.opus", "x");
  fs::create_symlink(home() / "secret.txt", temp() / "zarn" / "link.opus");
  fs::create_directories(appdata() / "meeting-audio-old");
  write_file(appdata() / "meeting-audio-old" / "y.opus", "y");
  const std::string refused = "Refusing to upload file outside the Zarn temp or meeting-audio directories";
  for (const fs::path& p : {temp() / "zarn", appdata() / "meeting-audio", temp() / "zarn-evil" / "x.opus",
                            temp() / "zarn" / "link.opus", appdata() / "meeting-audio-old" / "y.opus",
                            temp() / "zarn" / ".." / "zarn-evil" / "x.opus", home() / "secret.txt"}) {
    auto got = canonical_zarn_upload_file(roots(), p.string());
    ASSERT_FALSE(got) << p;
    EXPECT_EQ(got.error(), refused) << p;
  }
  // A missing file cannot be resolved, so it fails with the system's reason before its place is
  // judged.
  auto missing = canonical_zarn_upload_file(roots(), (temp() / "zarn" / "gone.opus").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to resolve upload file: No such file or directory");
}

TEST_F(Containment, a_meeting_audio_link_out_of_the_data_directory_is_no_root) {
  // SetUp made a real directory here, and a link cannot be created at a name that is taken.
  fs::remove_all(appdata() / "meeting-audio");
  fs::create_directories(home() / "audio");
  write_file(home() / "audio" / "m.opus", "m");
  fs::create_directory_symlink(home() / "audio", appdata() / "meeting-audio");
  ::testing::internal::CaptureStdout();
  // Both the root and the file resolve into home/audio, so comparing only those two would accept
  // the file. The root must itself resolve to a place inside the data directory before it counts.
  auto got = canonical_zarn_upload_file(roots(), (appdata() / "meeting-audio" / "m.opus").string());
  // The capture ends before the first assertion, because a failed ASSERT returns at once and would
  // leave stdout captured.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(got);
  EXPECT_NE(out.find("Ignoring meeting-audio dir outside app data dir (symlink escape?): " +
                     fs::canonical(home() / "audio").string()),
            std::string::npos)
      << out;
}

TEST_F(Containment, the_copy_refuses_bad_names_and_outside_sources) {
  const auto source = (temp() / "zarn" / "take.opus").string();
  // The copy refuses such names instead of repairing them, unlike sanitize_download_filename,
  // which turns "a\b" into "a_b" and a blank into "recording.opus". The last entry is an
  // ideographic space, so blank covers more than ASCII.
  for (const char* name : {"a/b.opus", "a:b.opus", "a\\b.opus", ".", "..", "   ", "", "\xe3\x80\x80"}) {
    auto copied = copy_contained_audio_to_downloads(roots(), downloads(), source, name);
    ASSERT_FALSE(copied) << name;
    EXPECT_EQ(copied.error(), "Invalid download filename") << name;
  }
  auto outside =
      copy_contained_audio_to_downloads(roots(), downloads(), (home() / "secret.txt").string(), "s.txt");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), kExportRefusedText);
  EXPECT_FALSE(fs::exists(downloads() / "s.txt"));
}

// What stands at a name in Downloads, a file or a link, is never replaced or followed: the copy
// takes the next free number, and nothing staged stays beside it.
TEST_F(Containment, the_copy_never_replaces_what_stands_at_its_name) {
  fs::create_directories(downloads());
  // The link occupies take.opus and a file occupies take-2.opus, so the copy must go on to
  // take-3.opus. Writing through the link would overwrite secret.txt, which is why its content is
  // read again below.
  fs::create_symlink(home() / "secret.txt", downloads() / "take.opus");
  write_file(downloads() / "take-2.opus", "the user's own");
  const auto source = (temp() / "zarn" / "take.opus").string();
  auto copied = copy_contained_audio_to_downloads(roots(), downloads(), source, "take.opus");
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, downloads() / "take-3.opus");
  EXPECT_EQ(read_file(downloads() / "take-3.opus"), "take");
  EXPECT_TRUE(fs::is_symlink(downloads() / "take.opus"));
  EXPECT_EQ(read_file(home() / "secret.txt"), "secret");
  EXPECT_EQ(read_file(downloads() / "take-2.opus"), "the user's own");

  // Without an extension the number goes at the end of the name, giving "take-2" and not
  // "take-2.opus".
  auto bare = copy_contained_audio_to_downloads(roots(), downloads(), source, "take");
  ASSERT_TRUE(bare);
  auto again = copy_contained_audio_to_downloads(roots(), downloads(), source, "take");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->filename(), "take-2");

  const std::string long_name(200, 'n');
  auto long_copy = copy_contained_audio_to_downloads(roots(), downloads(), source, long_name);
  ASSERT_TRUE(long_copy);
  EXPECT_EQ(long_copy->filename().string(), std::string(128, 'n'));
  // A name with a leading dot would be a staging file left over, as none of the names asked for
  // above has one.
  for (const auto& entry : fs::directory_iterator(downloads()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

// A set whose second file cannot be read leaves nothing of the set in Downloads.
TEST_F(Containment, a_set_that_fails_part_way_leaves_nothing_behind) {
  // A directory inside "zarn" passes the containment check, so the set fails only at reading, when
  // the first file has already had its turn.
  fs::create_directories(temp() / "zarn" / "not-a-file");
  const AudioExport set[] = {{(temp() / "zarn" / "take.opus").string(), "w-microphone.opus"},
                             {(temp() / "zarn" / "not-a-file").string(), "w-system-audio.opus"}};
  auto copied = copy_contained_audio_to_downloads(roots(), downloads(), set);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "Failed to read audio file for export: Is a directory");
  EXPECT_TRUE(fs::is_empty(downloads()));
}

TEST(SanitizeNames, download_file_names_and_parts) {
  EXPECT_EQ(sanitize_download_filename(""), "recording.opus");
  EXPECT_EQ(sanitize_download_filename("  "), "recording.opus");
  EXPECT_EQ(sanitize_download_filename("\xc2\xa0\xe3\x80\x80"),
            "recording.opus");  // no-break and ideographic spaces
  EXPECT_EQ(sanitize_download_filename(" x "), " x ");
  EXPECT_EQ(sanitize_download_filename("a\\b"), "a_b");
  // The limit is 128 characters, not bytes: 127 letters and an é fill it with 129 bytes, and the x
  // after them is dropped.
  EXPECT_EQ(sanitize_download_filename(std::string(130, 'e') + "\xc3\xa9"), std::string(128, 'e'));
  EXPECT_EQ(sanitize_download_filename(std::string(127, 'e') + "\xc3\xa9" + "x"),
            std::string(127, 'e') + "\xc3\xa9");

  // Letters are lowered, each run of other characters becomes one dash, and dashes at the ends go:
  // ": " gives a single dash and "!!" gives none. If nothing is left, the part becomes "meeting".
  EXPECT_EQ(sanitize_download_file_part("  Team Sync: Q3/Plan!!  "), "team-sync-q3-plan");
  EXPECT_EQ(sanitize_download_file_part("!!!"), "meeting");
  EXPECT_EQ(sanitize_download_file_part("Caf\xc3\xa9"
                                        " Bar"),
            "caf-bar");
  EXPECT_EQ(sanitize_download_file_part("a--b"), "a-b");
  // The Kelvin sign lowers to an ASCII k, so lowering has to come before other characters are
  // dropped. The literal is split because the e of "elvin" would otherwise be read as part of the
  // hex escape.
  EXPECT_EQ(sanitize_download_file_part("\xe2\x84\xaa"
                                        "elvin"),
            "kelvin");
  // Capital I with dot lowers to i and a combining dot, which is dropped like any other mark.
  EXPECT_EQ(sanitize_download_file_part("\xc4\xb0stanbul"), "i-stanbul");
  EXPECT_EQ(sanitize_download_file_part("\xc2\xa0Q4 Plan\xe3\x80\x80"), "q4-plan");
}

}  // namespace
}  // namespace zarn::meeting_jobs
