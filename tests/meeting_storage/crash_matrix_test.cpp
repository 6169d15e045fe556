#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "storage_fixture.hpp"

namespace zarn::meeting_storage::testing {
namespace {

constexpr int kCut = 10;
constexpr int kCompleted = 20;
constexpr int kFailed = 30;
constexpr double kSeconds = 0.5;

using CrashMatrix = StorageFixture;

// A child process records, then runs the stop's storage work and ends itself before durable step
// n; the start-up path of the next process, run twice, must then give one whole job.
TEST_F(CrashMatrix, a_stop_cut_short_before_any_durable_step_comes_back_as_exactly_one_whole_job) {
  std::set<int> outcomes;
  for (int n = 0;; ++n) {
    stdfs::remove_all(tmp_ / "tmp");
    stdfs::remove_all(audio_root());
    {
      auto conn = db::open_connection(data());
      ASSERT_TRUE(conn);
      ASSERT_TRUE(conn->execute_batch("DELETE FROM meeting_jobs"));
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool armed = false;
      int steps = 0;
      MeetingStorage child(dirs(), jobs_, runtime::system_clock(), fs::system_calls(), [&](std::string_view) {
        if (armed && steps++ == n) ::_exit(kCut);
      });
      auto session = child.create_with_config(kMicRate, kSystemRate, sample_config());
      if (!session) ::_exit(kFailed);
      const auto mic = zarn::test::tone(440, kMicRate, static_cast<std::size_t>(kSeconds * kMicRate));
      const auto system =
          zarn::test::tone(660, kSystemRate, static_cast<std::size_t>(kSeconds * kSystemRate));
      if (!append_pcm_samples(session->mic_pcm_path, mic, fs::system_calls()) ||
          !append_pcm_samples(session->system_pcm_path, system, fs::system_calls())) {
        ::_exit(kFailed);
      }
      armed = true;
      auto stopped = child.store_stopped_meeting(*session, options(), {});
      ::_exit(stopped ? kCompleted : kFailed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == kCut || code == kCompleted) << "step " << n << " exit " << code;

    start_up();
    start_up();
    auto jobs = jobs_.list_jobs();
    ASSERT_TRUE(jobs) << jobs.error();
    ASSERT_EQ(jobs->size(), 1u) << "step " << n;
    const auto& job = jobs->front();
    const stdfs::path root = stdfs::canonical(audio_root());
    for (const auto* path : {&job.mic_path, &job.system_path}) {
      ASSERT_TRUE(*path) << "step " << n;
      EXPECT_TRUE(stdfs::path(**path).string().starts_with(root.string() + "/" + job.session_id + "/"))
          << "step " << n << ": " << **path;
      EXPECT_NEAR(decoded_seconds(**path), kSeconds, 0.02) << "step " << n << ": " << **path;
    }
    EXPECT_EQ(files_under(temp()),
              (std::vector<std::string>{"meeting-recovery/" + job.session_id + "/metadata.json"}))
        << "step " << n;
    // One attempt with the two tracks (and the stereo file when it was made), nothing partial.
    const auto persisted = files_under(audio_root());
    const std::string attempt = stdfs::path(*job.mic_path).parent_path().filename().string();
    std::set<std::string> names;
    for (const auto& f : persisted) {
      EXPECT_TRUE(f.starts_with(job.session_id + "/" + attempt + "/")) << "step " << n << ": " << f;
      names.insert(stdfs::path(f).filename().string());
    }
    EXPECT_TRUE(names.count("mic.opus") && names.count("system.opus")) << "step " << n;
    EXPECT_EQ(names.size(), 2 + names.count("stereo.opus")) << "step " << n;
    outcomes.insert(code);
    if (code == kCompleted) break;
  }
  EXPECT_TRUE(outcomes.count(kCut));
}

}  // namespace
}  // namespace zarn::meeting_storage::testing
