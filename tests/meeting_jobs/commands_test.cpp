/*
 * Runs the job commands against a store in a temporary folder and checks what each one returns,
 * writes to the row, announces as an event and does to the files. The fixture hands JobCommands
 * callbacks that record their calls, so a test can see which side effects a command set off.
 * Commands are coroutines, and run() drives each one to its end before the assertions look at the
 * result. The last suite replaces the recorded clean-up with the store's own and looks at the disk
 * instead.
 */
#include "meeting_jobs/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/runtime/runtime.hpp"
#include "meeting_jobs/job_fixture.hpp"
#include "support/files.hpp"

namespace zarn::meeting_jobs {
namespace {

namespace fs = std::filesystem;
using testing::StoreFixture;

// Waits for the coroutine to finish on the calling thread, so the assertions that follow see its
// side effects complete. The task is moved because an awaitable cannot be copied.
template <typename T>
T run(boost::asio::awaitable<T> task) {
  return runtime::block_on(std::move(task));
}

// Creates the parent folders first, since ofstream does not, and writes in binary mode so that the
// size on disk equals the size of the string. The stream is a temporary, so it is flushed and
// closed before the next statement reads the file.
void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

using zarn::testing::read_file;

// The commands over a temporary data folder, temp folder and Downloads, with the clean-up, runner
// and reveal steps recorded.
class Commands : public StoreFixture {
 protected:
  fs::path temp() const { return dir() / "tmp"; }
  fs::path downloads() const { return dir() / "Downloads"; }

  // Records each call as "id|mic|system", with "-" for a path the job does not have. The entry is
  // added before the throw, so a failing clean-up still leaves its trace. The lambda holds a
  // pointer to the fixture and must not outlive it.
  JobCommands::AudioCleanup recorded_cleanup() {
    return [this](const std::string& id, const std::optional<std::string>& mic,
                  const std::optional<std::string>& sys) {
      // The recorders share one mutex, so a command may call them from a thread other than the
      // test's.
      std::lock_guard lock(mutex_);
      cleanups_.push_back(id + "|" + mic.value_or("-") + "|" + sys.value_or("-"));
      if (cleanup_throws_) throw std::runtime_error("clean-up exploded");
    };
  }
  JobCommands::RunnerPass recorded_pass() {
    return [this](const std::optional<std::string>& ws) {
      std::lock_guard lock(mutex_);
      passes_.push_back(ws.value_or("<none>"));
    };
  }
  JobCommands::Revealer recorded_reveal() {
    // Keeps the path exactly as the command passed it on and reports success, so the command
    // carries on as if the file had been shown.
    return [this](const fs::path& p) -> Result<void> {
      std::lock_guard lock(mutex_);
      revealed_.push_back(p.string());
      return {};
    };
  }
  // A job with both tracks persisted under meeting-audio.
  void add_recorded_job(const std::string& id) {
    // The job starts as "failed", a state that neither a retry nor a delete leaves behind, so a
    // later check can tell an untouched row from a changed one.
    add_job(id, "failed");
    const fs::path base = dir() / "meeting-audio" / id;
    write_file(base / "mic.opus", "mic-bytes");
    write_file(base / "system.opus", "system-bytes");
    exec("UPDATE meeting_jobs SET mic_path = '" + (base / "mic.opus").string() + "', system_path = '" +
         (base / "system.opus").string() + "' WHERE session_id = '" + id + "'");
  }

  std::mutex mutex_;
  std::vector<std::string> cleanups_;
  std::vector<std::string> passes_;
  std::vector<std::string> revealed_;
  // Set by a test before it runs a command, to make the recorded clean-up throw after it has noted
  // the call.
  bool cleanup_throws_ = false;
  // Stays the last member: members are built in order and destroyed in reverse, so the mutex, the
  // vectors and the flag exist for as long as the commands that hold callbacks to them.
  JobCommands commands_{store(), recorded_cleanup(), recorded_pass(), recorded_reveal()};
};

// The answer of get_meeting_job has two layers: the outer result says whether the command worked,
// the inner optional whether the job exists. An unknown id is therefore a success that holds
// nothing, not an error.
TEST_F(Commands, get_and_list_answer_snapshots_and_an_absent_job_is_null) {
  add_job("meet_a", "persisted", 1);
  add_job("meet_b", "uploading", 2);
  auto absent = run(commands_.get_meeting_job("nobody"));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  auto got = run(commands_.get_meeting_job("meet_a"));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->state, "persisted");
  auto list = run(commands_.list_meeting_jobs());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // The jobs were added with 1 and 2 as their last argument, and the one with 2 comes first in the
  // list.
  EXPECT_EQ((*list)[0].session_id, "meet_b");
}

// JobPaths carries the data folder as a result, so a failed lookup can travel inside the store.
// Each command has to hand its text on unchanged and stop there.
TEST_F(Commands, an_unresolved_data_folder_ends_every_command_with_its_text) {
  runtime::ManualClock clock;
  JobPaths paths = testing::paths_under(dir());
  paths.app_data_dir = std::unexpected("Failed to resolve app data dir: no home");
  JobStore unresolved{std::move(paths), clock, {}};
  JobCommands commands{unresolved, recorded_cleanup(), recorded_pass(), recorded_reveal()};
  EXPECT_EQ(run(commands.list_meeting_jobs()).error(), "Failed to resolve app data dir: no home");
  EXPECT_EQ(run(commands.get_meeting_job("x")).error(), "Failed to resolve app data dir: no home");
  EXPECT_EQ(run(commands.retry_meeting_job("x", std::nullopt)).error(),
            "Failed to resolve app data dir: no home");
  EXPECT_EQ(run(commands.delete_meeting_job("x")).error(), "Failed to resolve app data dir: no home");
  EXPECT_EQ(run(commands.export_meeting_job_audio("x", "p")).error(),
            "Failed to resolve app data dir: no home");
  EXPECT_EQ(run(commands.reveal_meeting_job_audio("x")).error(), "Failed to resolve app data dir: no home");
  // A retry normally ends by starting a pass, so the empty list shows that it stopped earlier. The
  // claim check shows that none of the failed commands left the id taken.
  EXPECT_TRUE(passes_.empty());
  EXPECT_FALSE(unresolved.is_job_claimed("x"));
}

// An empty step is caught when the commands are built, not later when a command first needs it.
// The shorter constructor takes no clean-up, which is why the empty clean-up is tried with the
// longer one.
TEST(CommandSteps, an_empty_step_is_refused_at_construction) {
  runtime::ManualClock clock;
  // The folder need not exist, because no command runs here and construction does not fail over
  // it.
  JobStore store{testing::paths_under("/nonexistent"), clock, {}};
  const auto reveal = [](const fs::path&) -> Result<void> { return {}; };
  const auto pass = [](const std::optional<std::string>&) {};
  EXPECT_THROW(JobCommands(store, JobCommands::RunnerPass{}, reveal), std::invalid_argument);
  EXPECT_THROW(JobCommands(store, pass, JobCommands::Revealer{}), std::invalid_argument);
  EXPECT_THROW(JobCommands(store, JobCommands::AudioCleanup{}, pass, reveal), std::invalid_argument);
  EXPECT_NO_THROW(JobCommands(store, pass, reveal));
}

// A retry puts the failed job back to "persisted" and sends one event with the given workspace.
// For an unknown id it still succeeds and starts a pass, but there is nothing to announce: the
// events stay at 1 while the passes grow to 2.
TEST_F(Commands, retry_announces_the_job_and_starts_a_pass_even_for_an_absent_one) {
  add_job("meet_r", "failed");
  ASSERT_TRUE(run(commands_.retry_meeting_job("meet_r", std::string("w9"))));
  EXPECT_EQ(value("meet_r", "state"), "'persisted'");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_NE(events()[0].find(R"("workspaceId":"w9")"), std::string::npos);

  ASSERT_TRUE(run(commands_.retry_meeting_job("nobody", std::nullopt)));
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(passes_, (std::vector<std::string>{"w9", "<none>"}));
}

TEST_F(Commands, a_refused_retry_starts_no_pass) {
  add_job("meet_r", "failed");
  // The guard has to stay a named variable, because the claim lasts as long as it does; as a
  // discarded temporary it would free the job before the retry runs.
  auto guard = store().try_claim_job("meet_r");
  auto refused = run(commands_.retry_meeting_job("meet_r", std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This meeting is being processed right now. Try again in a moment.");
  EXPECT_TRUE(passes_.empty());
}

// The event is sent while the delete still holds its claim, which shows as "processing":true in
// the payload. Once the command has returned, the claim is gone.
TEST_F(Commands, delete_marks_deleted_removes_audio_and_announces_while_claimed) {
  add_recorded_job("meet_d");
  ASSERT_TRUE(run(commands_.delete_meeting_job("meet_d")));
  EXPECT_EQ(value("meet_d", "state"), "'deleted'");
  ASSERT_EQ(cleanups_.size(), 1u);
  // A search from the end that may start at position 0 alone is a test for a prefix, so the paths
  // after the bar are not compared.
  EXPECT_EQ(cleanups_[0].rfind("meet_d|", 0), 0u);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_NE(events()[0].find(R"("state":"deleted")"), std::string::npos);
  EXPECT_NE(events()[0].find(R"("processing":true)"), std::string::npos);
  EXPECT_FALSE(store().is_job_claimed("meet_d"));
}

// Deleting an unknown job is a success without an event or a clean-up, so the caller may repeat
// it. Deleting a claimed job is an error.
TEST_F(Commands, delete_of_an_absent_or_busy_job_changes_nothing) {
  ASSERT_TRUE(run(commands_.delete_meeting_job("nobody")));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(cleanups_.empty());

  add_recorded_job("meet_busy");
  // Taken before the claim, so the comparison at the end covers every dumped column and also shows
  // that claiming a job does not alter its row.
  const std::string before = row_dump("meet_busy");
  auto guard = store().try_claim_job("meet_busy");
  auto busy = run(commands_.delete_meeting_job("meet_busy"));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "This meeting is being processed right now. Try again in a moment.");
  EXPECT_EQ(row_dump("meet_busy"), before);
}

// An exception from the clean-up ends as a log line. The command still reports success, the row
// stays "deleted" and the event goes out.
TEST_F(Commands, a_failing_clean_up_is_logged_and_the_deletion_stands) {
  add_recorded_job("meet_c");
  cleanup_throws_ = true;
  ::testing::internal::CaptureStdout();
  auto done = run(commands_.delete_meeting_job("meet_c"));
  // The capture ends before the first assertion, since a failed ASSERT leaves the test at once and
  // its message would otherwise be swallowed with the captured output.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done) << done.error();
  EXPECT_NE(out.find("[meeting-jobs] delete cleanup task panicked for meet_c (non-fatal): clean-up exploded"),
            std::string::npos)
      << out;
  EXPECT_EQ(value("meet_c", "state"), "'deleted'");
  EXPECT_EQ(events().size(), 1u);
}

// The title becomes a file name part: the outer spaces go, letters turn to lower case, and each
// run of other characters becomes one hyphen, with none left at the end. "  Team Sync: Q3!! " thus
// gives "team-sync-q3". After the copies the job goes the way of a delete, with one clean-up, one
// event and the claim released.
TEST_F(Commands, export_copies_both_tracks_then_deletes_the_job) {
  add_recorded_job("meet_e");
  ASSERT_TRUE(run(commands_.export_meeting_job_audio("meet_e", "  Team Sync: Q3!! ")));
  EXPECT_EQ(read_file(downloads() / "team-sync-q3-microphone.opus"), "mic-bytes");
  EXPECT_EQ(read_file(downloads() / "team-sync-q3-system-audio.opus"), "system-bytes");
  EXPECT_EQ(value("meet_e", "state"), "'deleted'");
  EXPECT_EQ(cleanups_.size(), 1u);
  EXPECT_EQ(events().size(), 1u);
  EXPECT_FALSE(store().is_job_claimed("meet_e"));
}

// Meetings with the same title each keep their files: a later export never replaces an earlier
// one (or the user's own file at one of its names) and takes the first number free for both.
TEST_F(Commands, same_titled_exports_keep_every_take_under_the_first_free_names) {
  // The sizes differ between takes, and the system track is one byte longer than the microphone
  // track, so a file's size tells which track of which take it is: 1000 and 1001, 2000 and 2001,
  // 3000 and 3001.
  const std::pair<const char*, std::size_t> takes[] = {
      {"meet_w1", 1000}, {"meet_w2", 2000}, {"meet_w3", 3000}};
  for (const auto& [id, size] : takes) {
    add_recorded_job(id);
    write_file(dir() / "meeting-audio" / id / "mic.opus", std::string(size, 'm'));
    write_file(dir() / "meeting-audio" / id / "system.opus", std::string(size + 1, 's'));
  }
  // This blocks number 3 for the system track alone. The third take has to pass over it for the
  // microphone as well, so that both tracks share a number: the suffixes run none, "-2", "-4".
  write_file(downloads() / "weekly-system-audio-3.opus", "the user's own");
  for (const auto& [id, size] : takes) ASSERT_TRUE(run(commands_.export_meeting_job_audio(id, "Weekly")));

  for (const auto& [suffix, size] : {std::pair{"", 1000u}, {"-2", 2000u}, {"-4", 3000u}}) {
    EXPECT_EQ(fs::file_size(downloads() / ("weekly-microphone" + std::string(suffix) + ".opus")), size);
    EXPECT_EQ(fs::file_size(downloads() / ("weekly-system-audio" + std::string(suffix) + ".opus")), size + 1);
  }
  EXPECT_EQ(read_file(downloads() / "weekly-system-audio-3.opus"), "the user's own");
  EXPECT_FALSE(fs::exists(downloads() / "weekly-microphone-3.opus"));
  // Three exports of two files and the user's own file make 7, so no partial or extra file is left
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads()), fs::directory_iterator()), 7);
  for (const auto& [id, size] : takes) EXPECT_EQ(value(id, "state"), "'deleted'");
}

TEST_F(Commands, export_refusals_leave_the_job_and_its_audio) {
  add_recorded_job("meet_x");
  // The microphone file is still there, but with the system path cleared the export is refused as
  // a whole.
  exec("UPDATE meeting_jobs SET system_path = NULL WHERE session_id = 'meet_x'");
  auto no_system = run(commands_.export_meeting_job_audio("meet_x", "x"));
  ASSERT_FALSE(no_system);
  EXPECT_EQ(no_system.error(), "This meeting's local audio is no longer available");

  auto absent = run(commands_.export_meeting_job_audio("nobody", "x"));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "Meeting recovery no longer exists");

  // A path outside both roots is never copied, and the job stays.
  add_job("meet_out", "failed");
  // The file does exist, so the refusal comes from where it lies and not from its absence.
  write_file(dir() / "elsewhere" / "a.opus", "a");
  exec("UPDATE meeting_jobs SET mic_path = '" + (dir() / "elsewhere" / "a.opus").string() +
       "', system_path = '" + (dir() / "elsewhere" / "a.opus").string() + "' WHERE session_id = 'meet_out'");
  auto outside = run(commands_.export_meeting_job_audio("meet_out", "x"));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(),
            "Refusing to export audio from outside the Zarn temp or meeting-audio directories");
  EXPECT_EQ(value("meet_out", "state"), "'failed'");
  EXPECT_EQ(value("meet_x", "state"), "'failed'");
  // The microphone track of meet_x could have been copied, so its absence shows that the missing
  // system track was noticed before anything was written.
  EXPECT_FALSE(fs::exists(downloads() / "x-microphone.opus"));
  EXPECT_TRUE(cleanups_.empty());
  EXPECT_TRUE(events().empty());
}

// The system track is used here because the microphone path is NULL. The row stays the same
// between the two calls and just the file is removed, so the second answer comes from looking at
// the disk at the time of the call.
TEST_F(Commands, reveal_shows_the_microphone_or_else_the_system_track_if_it_exists) {
  add_recorded_job("meet_v");
  exec("UPDATE meeting_jobs SET mic_path = NULL WHERE session_id = 'meet_v'");
  ASSERT_TRUE(run(commands_.reveal_meeting_job_audio("meet_v")));
  ASSERT_EQ(revealed_.size(), 1u);
  EXPECT_EQ(revealed_[0], (dir() / "meeting-audio" / "meet_v" / "system.opus").string());

  fs::remove(dir() / "meeting-audio" / "meet_v" / "system.opus");
  auto gone = run(commands_.reveal_meeting_job_audio("meet_v"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "This meeting's local audio is no longer available");
  EXPECT_EQ(run(commands_.reveal_meeting_job_audio("nobody")).error(), "Meeting recovery no longer exists");
}

// A job row names whatever was written into it: only audio in our two folders is shown, and a
// path outside them is refused alike whether or not it exists.
TEST_F(Commands, reveal_shows_only_audio_inside_our_folders) {
  write_file(dir() / "elsewhere" / "a.opus", "a");
  // The one case that is revealed: it lies in the temp folder, not under "meeting-audio".
  write_file(temp() / "zarn" / "meet_t" / "mic.opus", "m");
  // No recorded job has made this folder in this test, and the link below needs it to exist.
  fs::create_directories(dir() / "meeting-audio");
  // The link's own path lies inside "meeting-audio" and its target does not, so comparing the path
  // as written would let it through. It is refused because links are resolved first.
  fs::create_symlink(dir() / "elsewhere" / "a.opus", dir() / "meeting-audio" / "link.opus");
  struct Case {
    std::string path;
    std::string error;  // empty: revealed
  };
  const std::string refused = kRevealRefusedText;
  // The path with ".." also begins under "meeting-audio" but leads to elsewhere/a.opus. The
  // missing gone.opus lies inside the folder, so it is reported as gone and not as refused.
  const Case cases[] = {
      {(dir() / "elsewhere" / "a.opus").string(), refused},
      {(dir() / "elsewhere" / "missing.opus").string(), refused},
      {"/etc/passwd", refused},
      {(dir() / "meeting-audio" / "link.opus").string(), refused},
      {(dir() / "meeting-audio" / ".." / "elsewhere" / "a.opus").string(), refused},
      {(dir() / "meeting-audio" / "gone.opus").string(), kAudioGoneText},
      {(temp() / "zarn" / "meet_t" / "mic.opus").string(), ""},
  };
  add_job("meet_r", "failed");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Emptied for each case, so that a reveal from an earlier one cannot affect the check.
    revealed_.clear();
    exec("UPDATE meeting_jobs SET mic_path = '" + c.path + "' WHERE session_id = 'meet_r'");
    auto r = run(commands_.reveal_meeting_job_audio("meet_r"));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      // The expected value is the canonical path, with links and ".." resolved, not the text
      // stored in the row.
      EXPECT_EQ(revealed_, std::vector<std::string>{fs::canonical(c.path).string()});
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_TRUE(revealed_.empty());
    }
  }
}

// The product's commands: the store's own clean-up removes what lies under "meeting-audio".
using StoreCleanup = Commands;

TEST_F(StoreCleanup, delete_and_export_remove_the_job_audio_inside_the_data_folder_and_nothing_else) {
  // Built without a clean-up step, so the store's own one runs; the fixture's commands_ is left
  // aside in this test.
  JobCommands commands{store(), recorded_pass(), recorded_reveal()};
  add_recorded_job("meet_d");
  // No row names this file. It has to go as well, because the job's whole folder is removed and
  // not just its two tracks.
  write_file(dir() / "meeting-audio" / "meet_d" / "1-0" / "stereo.opus", "stereo");
  ASSERT_TRUE(run(commands.delete_meeting_job("meet_d")));
  EXPECT_FALSE(fs::exists(dir() / "meeting-audio" / "meet_d"));
  EXPECT_TRUE(fs::is_directory(dir() / "meeting-audio"));

  add_recorded_job("meet_e");
  ASSERT_TRUE(run(commands.export_meeting_job_audio("meet_e", "team")));
  // The copy is complete although its source is gone, so the clean-up must come after the copying.
  EXPECT_EQ(read_file(downloads() / "team-microphone.opus"), "mic-bytes");
  EXPECT_FALSE(fs::exists(dir() / "meeting-audio" / "meet_e"));

  // A take still in the temporary folder and a file outside both roots stay where they are.
  add_job("meet_t", "failed");
  write_file(temp() / "zarn" / "take" / "mic.opus", "take");
  write_file(dir() / "elsewhere" / "sys.opus", "sys");
  exec("UPDATE meeting_jobs SET mic_path = '" + (temp() / "zarn" / "take" / "mic.opus").string() +
       "', system_path = '" + (dir() / "elsewhere" / "sys.opus").string() + "' WHERE session_id = 'meet_t'");
  ASSERT_TRUE(run(commands.delete_meeting_job("meet_t")));
  EXPECT_EQ(value("meet_t", "state"), "'deleted'");
  EXPECT_TRUE(fs::exists(temp() / "zarn" / "take" / "mic.opus"));
  EXPECT_TRUE(fs::exists(dir() / "elsewhere" / "sys.opus"));
}

}  // namespace
}  // namespace zarn::meeting_jobs
