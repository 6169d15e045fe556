/*
 * Checks how far the removal of a job's audio reaches, using real folders and links on disk. The
 * fixture lays out two sessions under "meeting-audio", a database file beside them and a home
 * folder outside. Each test passes in the paths a job might name and then looks at what is left. A
 * session folder under the root may go as a whole, while the root, its neighbours and whatever a
 * link points to must stay.
 */
#include "meeting_jobs/job_audio.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace zarn::meeting_jobs {
namespace {

namespace fs = std::filesystem;
using zarn::testing::write_file;

// A data folder with "meeting-audio" holding two sessions, and a home folder beside it that no
// removal may reach.
class JobAudio : public ::testing::Test {
 protected:
  // Session meet_a has two attempt folders, so a test can tell the removal of a whole session from
  // that of one attempt.
  void SetUp() override {
    write_file(audio() / "meet_a" / "1-0" / "mic.opus", "m");
    write_file(audio() / "meet_a" / "1-0" / "system.opus", "s");
    write_file(audio() / "meet_a" / "2-1" / "mic.opus", "m2");
    write_file(audio() / "meet_b" / "1-2" / "mic.opus", "b");
    write_file(home() / "keep" / "precious.txt", "p");
    write_file(data() / "zarn.db", "");
  }
  fs::path data() const { return tmp_.path() / "data"; }
  fs::path audio() const { return data() / "meeting-audio"; }
  fs::path home() const { return tmp_.path() / "home"; }
  std::string text(const fs::path& p) const { return p.string(); }

  zarn::testing::TempDir tmp_;
};

// Both paths name attempt 1-0, yet 2-1 goes with it, because the session folder is removed as a
// whole.
TEST_F(JobAudio, the_session_folder_goes_with_every_attempt_and_other_sessions_stay) {
  delete_meeting_job_audio(data(), "meet_a", text(audio() / "meet_a" / "1-0" / "mic.opus"),
                           text(audio() / "meet_a" / "1-0" / "system.opus"), std::nullopt);
  EXPECT_FALSE(fs::exists(audio() / "meet_a"));
  EXPECT_TRUE(fs::exists(audio() / "meet_b" / "1-2" / "mic.opus"));
  EXPECT_TRUE(fs::is_directory(audio()));
  EXPECT_TRUE(fs::exists(data() / "zarn.db"));
}

struct EscapeCase {
  const char* name;
  // The microphone path the job names, relative to the test's temporary folder.
  const char* mic;
};

// Uses WithParamInterface because JobAudio already derives from Test; TestWithParam would bring in
// a second Test base and make its members ambiguous.
class Escapes : public JobAudio, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(Escapes, a_path_that_is_not_a_session_folder_under_the_root_removes_nothing) {
  // Following this link while deleting would reach precious.txt in the home folder.
  fs::create_directory_symlink(home() / "keep", audio() / "meet_link");
  write_file(audio() / "loose.opus", "l");
  // No folder is called meet_x, so whatever would be removed could come from the microphone path
  // alone.
  delete_meeting_job_audio(data(), "meet_x", text(tmp_.path() / GetParam().mic), std::nullopt, std::nullopt);
  EXPECT_TRUE(fs::exists(home() / "keep" / "precious.txt"));
  EXPECT_TRUE(fs::exists(audio() / "meet_a" / "1-0" / "mic.opus"));
  EXPECT_TRUE(fs::exists(audio() / "meet_b" / "1-2" / "mic.opus"));
  EXPECT_TRUE(fs::exists(audio() / "loose.opus"));
  EXPECT_TRUE(fs::is_directory(audio()));
  EXPECT_TRUE(fs::exists(data() / "zarn.db"));
}

// The "up and out" path climbs from meeting-audio to data, then to the temporary folder, and goes
// down into home. The path through "missing/.." comes back to the root itself. The last one names
// a real session but a file that is not there, and meet_a still has to stay.
INSTANTIATE_TEST_SUITE_P(
    Paths, Escapes,
    ::testing::Values(EscapeCase{"the_root_itself", "data/meeting-audio"},
                      EscapeCase{"the_root_through_a_missing_folder", "data/meeting-audio/missing/.."},
                      EscapeCase{"a_file_directly_in_the_root", "data/meeting-audio/loose.opus"},
                      EscapeCase{"the_data_folder", "data"},
                      EscapeCase{"outside_both", "home/keep/precious.txt"},
                      EscapeCase{"up_and_out", "data/meeting-audio/../../home/keep/precious.txt"},
                      EscapeCase{"through_a_linked_session", "data/meeting-audio/meet_link/precious.txt"},
                      EscapeCase{"a_missing_file", "data/meeting-audio/meet_a/none.opus"}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the root itself is the link, so the job's file would seem to lie properly inside it. The
// root is therefore held against the data folder as well, and the refusal is logged.
TEST_F(JobAudio, a_meeting_audio_folder_linked_outside_the_data_folder_is_refused) {
  // The real folder has to go first, since a link cannot be created where something already
  // exists.
  fs::remove_all(audio());
  write_file(home() / "elsewhere" / "meet_a" / "mic.opus", "m");
  fs::create_directory_symlink(home() / "elsewhere", audio());
  ::testing::internal::CaptureStdout();
  delete_meeting_job_audio(data(), "meet_a", text(audio() / "meet_a" / "mic.opus"), std::nullopt,
                           std::nullopt);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::exists(home() / "elsewhere" / "meet_a" / "mic.opus"));
  EXPECT_NE(out.find("Ignoring meeting-audio root outside app data dir (symlink escape?)"), std::string::npos)
      << out;
}

// Without a root there is nothing a path could lie inside, so even an existing file named by the
// job is left alone.
TEST_F(JobAudio, no_meeting_audio_folder_and_no_paths_remove_nothing) {
  fs::remove_all(audio());
  delete_meeting_job_audio(data(), "meet_a", std::nullopt, std::nullopt, std::nullopt);
  delete_meeting_job_audio(data(), "meet_a", text(home() / "keep" / "precious.txt"), std::nullopt,
                           std::nullopt);
  EXPECT_TRUE(fs::exists(home() / "keep" / "precious.txt"));
}

// Calls the removal step directly. The linked entry is skipped, which keeps both the link and its
// target.
TEST_F(JobAudio, a_linked_attempt_entry_is_skipped_not_followed) {
  fs::create_directory_symlink(home() / "keep", audio() / "meet_c");
  ::testing::internal::CaptureStdout();
  remove_attempt_dir_if_contained(audio() / "meet_c", audio());
  // Offers the root as its own attempt folder. It is refused, as an attempt has to lie below the
  // root and not be equal to it.
  remove_attempt_dir_if_contained(audio(), fs::canonical(audio()));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::exists(home() / "keep" / "precious.txt"));
  EXPECT_TRUE(fs::is_symlink(audio() / "meet_c"));
  EXPECT_TRUE(fs::is_directory(audio()));
  EXPECT_NE(out.find("Skipping symlinked attempt entry"), std::string::npos) << out;
  EXPECT_NE(out.find("Refusing to remove attempt dir outside meeting-audio root"), std::string::npos) << out;
}

}  // namespace
}  // namespace zarn::meeting_jobs
