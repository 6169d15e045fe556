#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <limits>
#include <set>

#include "storage_fixture.hpp"

namespace zarn::meeting_storage::testing {
namespace {

constexpr int kCut = 10;
constexpr int kCompleted = 20;
constexpr int kFailed = 30;
constexpr double kSeconds = 0.5;

struct Setting {
  const char* name;
  // The folder everything lives in, below the test's own.
  const char* folder;
  // A file where the meeting-audio folder goes, so the stop can only keep its temporary files;
  // it is gone again before the next start.
  bool audio_blocked_at_stop;
};

const Setting kSettings[] = {
    {"plain", "", false},
    {"non_utf8_folder", "recordings-\xff", false},
    {"meeting_audio_unusable_at_the_stop", "", true},
};

class CrashMatrix : public StorageFixture, public ::testing::WithParamInterface<Setting> {
 protected:
  CrashMatrix() : StorageFixture(GetParam().folder) {}

  void reset() {
    stdfs::remove_all(base_ / "tmp");
    stdfs::remove_all(audio_root());
    auto conn = db::open_connection(data());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("DELETE FROM meeting_jobs"));
  }

  // Runs `work` in a child process that ends itself before its durable step `cut_at` (counted
  // from 0 once `arm` is called); its exit code.
  static int in_child(std::size_t cut_at,
                      const std::function<int(const DurableStep&, const std::function<void()>& arm)>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      bool armed = false;
      std::size_t steps = 0;
      const DurableStep step = [&](std::string_view) {
        if (armed && steps++ == cut_at) ::_exit(kCut);
      };
      ::_exit(work(step, [&] { armed = true; }));
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // Records in a child and runs the stop's storage work, cut before durable step `cut_at`.
  int stop_in_child(std::size_t cut_at) {
    if (GetParam().audio_blocked_at_stop) std::ofstream(audio_root()) << "not a folder";
    const int code = in_child(cut_at, [&](const DurableStep& step, const std::function<void()>& arm) {
      MeetingStorage child(dirs(), jobs_, runtime::system_clock(), fs::system_calls(), step);
      auto session = child.create_with_config(kMicRate, kSystemRate, sample_config());
      if (!session) return kFailed;
      const auto mic = zarn::test::tone(440, kMicRate, static_cast<std::size_t>(kSeconds * kMicRate));
      const auto system =
          zarn::test::tone(660, kSystemRate, static_cast<std::size_t>(kSeconds * kSystemRate));
      if (!append_pcm_samples(session->mic_pcm_path, mic, fs::system_calls()) ||
          !append_pcm_samples(session->system_pcm_path, system, fs::system_calls())) {
        return kFailed;
      }
      arm();
      auto stopped = child.store_stopped_meeting(*session, options(), {});
      return stopped ? kCompleted : kFailed;
    });
    if (GetParam().audio_blocked_at_stop) stdfs::remove(audio_root());
    return code;
  }

  // One job whose three files are whole in one attempt under meeting-audio, and nothing else left.
  void expect_one_whole_job(const std::string& where) {
    auto jobs = jobs_.list_jobs();
    ASSERT_TRUE(jobs) << jobs.error();
    ASSERT_EQ(jobs->size(), 1u) << where;
    const auto full = jobs_.load_full_job(jobs->front().session_id);
    ASSERT_TRUE(full && *full) << where;
    const auto& job = **full;
    const stdfs::path root = stdfs::canonical(audio_root());
    const stdfs::path attempt = stdfs::path(job.mic_path.value_or("")).parent_path();
    EXPECT_EQ(attempt.parent_path(), root / job.session_id) << where;
    for (const auto* path : {&job.mic_path, &job.system_path, &job.stereo_path}) {
      ASSERT_TRUE(*path) << where;
      EXPECT_EQ(stdfs::path(**path).parent_path(), attempt) << where << ": " << **path;
      EXPECT_NEAR(decoded_seconds(**path), kSeconds, 0.02) << where << ": " << **path;
    }
    EXPECT_EQ(files_under(temp()),
              (std::vector<std::string>{"meeting-recovery/" + job.session_id + "/metadata.json"}))
        << where;
    const std::string prefix = job.session_id + "/" + attempt.filename().string() + "/";
    EXPECT_EQ(files_under(audio_root()),
              (std::vector<std::string>{prefix + "mic.opus", prefix + "stereo.opus", prefix + "system.opus"}))
        << where;
  }
};

// A child process records, then runs the stop's storage work and ends itself before durable step
// n; the start-up path of the next process, run twice, must then give one whole job.
TEST_P(CrashMatrix, a_stop_cut_short_before_any_durable_step_comes_back_as_exactly_one_whole_job) {
  std::set<int> outcomes;
  for (std::size_t n = 0;; ++n) {
    reset();
    const int code = stop_in_child(n);
    ASSERT_TRUE(code == kCut || code == kCompleted) << "step " << n << " exit " << code;
    // Whole after the first start, and the second changes nothing.
    for (const char* start : {"first", "second"}) {
      start_up();
      expect_one_whole_job("step " + std::to_string(n) + ", " + start + " start");
      if (HasFatalFailure()) return;
    }
    outcomes.insert(code);
    if (code == kCompleted) break;
  }
  EXPECT_TRUE(outcomes.count(kCut));
}

// After a whole stop, the first start-up ends itself before its durable step m; the next two
// start-ups must still give one whole job (the stop's own job row, pointed at what was moved).
TEST_P(CrashMatrix, a_start_up_cut_short_at_any_durable_step_still_ends_in_exactly_one_whole_job) {
  reset();
  ASSERT_EQ(stop_in_child(std::numeric_limits<std::size_t>::max()), kCompleted);
  const std::string stopped_id = jobs_.list_jobs().value().at(0).session_id;
  // The stopped meeting as the stop left it, restored before each cut start-up.
  const zarn::testing::TempDir saved;
  for (const char* part : {"tmp", "data"})
    stdfs::copy(base_ / part, saved / part, stdfs::copy_options::recursive);
  std::set<int> outcomes;
  for (std::size_t m = 0;; ++m) {
    for (const char* part : {"tmp", "data"}) {
      stdfs::remove_all(base_ / part);
      stdfs::copy(saved / part, base_ / part, stdfs::copy_options::recursive);
    }
    const int code = in_child(m, [&](const DurableStep& step, const std::function<void()>& arm) {
      arm();
      MeetingStorage fresh(dirs(), jobs_, runtime::system_clock(), fs::system_calls(), step);
      (void)fresh.recover_orphaned_meeting_recordings({});
      if (!fresh.import_recovery_manifests(data())) return kFailed;
      (void)fresh.sweep_orphan_attempt_dirs(data());
      return kCompleted;
    });
    ASSERT_TRUE(code == kCut || code == kCompleted) << "step " << m << " exit " << code;
    for (const char* start : {"next", "second next"}) {
      start_up();
      expect_one_whole_job("start-up step " + std::to_string(m) + ", " + start + " start");
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(jobs_.list_jobs().value().at(0).session_id, stopped_id);
    outcomes.insert(code);
    if (code == kCompleted) break;
  }
  if (GetParam().audio_blocked_at_stop) EXPECT_TRUE(outcomes.count(kCut));
}

INSTANTIATE_TEST_SUITE_P(Settings, CrashMatrix, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarn::meeting_storage::testing
