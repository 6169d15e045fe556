#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>

#include "meeting_storage/manifest.hpp"
#include "storage_fixture.hpp"
#include "support/failing_syscalls.hpp"
#include "support/file_size_limit.hpp"
#include "support/log_capture.hpp"

namespace zarn::meeting_storage::testing {
namespace {

std::string read_text(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

MeetingRecoveryMetadata manifest_of(const stdfs::path& p) { return parse_manifest(read_text(p)).value(); }

// The kernel's calls, with the path of every flushed file or folder noted in order.
class FlushLog final : public fs::Syscalls {
 public:
  std::vector<std::string> flushed;
  int open(const char* p, int f, mode_t m) override {
    const int fd = real().open(p, f, m);
    if (fd >= 0) names_[fd] = p;
    return fd;
  }
  int fsync(int fd) override {
    flushed.push_back(names_.count(fd) ? names_[fd] : "?");
    return real().fsync(fd);
  }
  int openat(int d, const char* n, int f, mode_t m) override { return real().openat(d, n, f, m); }
  ssize_t read(int fd, void* b, size_t n) override { return real().read(fd, b, n); }
  ssize_t write(int fd, const void* b, size_t n) override { return real().write(fd, b, n); }
  int fstat(int fd, struct stat* st) override { return real().fstat(fd, st); }
  int lstat(const char* p, struct stat* st) override { return real().lstat(p, st); }
  int fchmod(int fd, mode_t m) override { return real().fchmod(fd, m); }
  int mkdir(const char* p, mode_t m) override { return real().mkdir(p, m); }
  int renameat(int a, const char* b, int c, const char* d) override { return real().renameat(a, b, c, d); }
  int unlinkat(int d, const char* n, int f) override { return real().unlinkat(d, n, f); }
  int close(int fd) override {
    names_.erase(fd);
    return real().close(fd);
  }

 private:
  static fs::Syscalls& real() { return fs::system_calls(); }
  std::map<int, std::string> names_;
};

using Finalization = StorageFixture;

TEST_F(Finalization, a_stop_leaves_only_the_manifest_and_three_persisted_files_that_decode_to_the_take) {
  const auto session = recording(1.0);
  auto audio = storage_.finalize(session, options());
  ASSERT_TRUE(audio) << audio.error();
  ASSERT_TRUE(audio->stereo_path);
  const stdfs::path attempt = audio->mic_path.parent_path();
  EXPECT_EQ(attempt.parent_path(), stdfs::canonical(audio_root() / session.session_id));
  EXPECT_EQ(files_under(attempt), (std::vector<std::string>{"mic.opus", "stereo.opus", "system.opus"}));
  EXPECT_EQ(*audio->stereo_path, attempt / "stereo.opus");
  EXPECT_EQ(files_under(temp()),
            (std::vector<std::string>{"meeting-recovery/" + session.session_id + "/metadata.json"}));
  const auto m = manifest_of(session.metadata_path);
  EXPECT_EQ(m.status, "finalized");
  EXPECT_EQ(m.mic_audio_path, audio->mic_path.string());
  EXPECT_EQ(m.system_audio_path, audio->system_path.string());
  EXPECT_EQ(m.stereo_audio_path, audio->stereo_path->string());
  EXPECT_EQ(m.duration_ms, 1000u);
  EXPECT_NEAR(decoded_seconds(audio->mic_path), 1.0, 0.02);
  EXPECT_NEAR(decoded_seconds(audio->system_path), 1.0, 0.02);
  EXPECT_EQ(audio->mic_samples, kMicRate);
  EXPECT_EQ(audio->system_samples, kSystemRate);
}

TEST_F(Finalization,
       without_a_data_folder_or_with_meeting_audio_linked_outside_the_temporary_files_are_kept) {
  stdfs::create_directories(outside());
  stdfs::create_directory_symlink(outside(), audio_root());
  struct Case {
    std::optional<stdfs::path> app_data;
    const char* logged;
  };
  for (const Case& c : {Case{std::nullopt, "App data unavailable for "},
                        Case{data(), "is not strictly beneath the app data dir"}}) {
    zarn::testing::LogCapture logs;
    const auto session = recording(0.5);
    auto opts = options();
    opts.app_data_dir = c.app_data;
    auto audio = storage_.finalize(session, opts);
    ASSERT_TRUE(audio) << audio.error();
    EXPECT_EQ(audio->mic_path, temp() / ("meeting_mic_" + session.session_id + ".opus"));
    EXPECT_EQ(audio->system_path, temp() / ("meeting_system_" + session.session_id + ".opus"));
    EXPECT_TRUE(stdfs::is_regular_file(audio->mic_path));
    EXPECT_FALSE(stdfs::exists(session.mic_pcm_path));
    EXPECT_FALSE(logs.matching(c.logged).empty()) << c.logged;
  }
  EXPECT_TRUE(stdfs::is_empty(outside()));
}

TEST_F(Finalization, a_second_persistence_of_a_session_removes_the_earlier_attempt) {
  const auto session = recording(0.3);
  auto audio = storage_.finalize(session, options());
  ASSERT_TRUE(audio);
  auto again =
      storage_.persist_meeting_audio(data(), session.session_id, audio->mic_path, audio->system_path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->attempt_dir, audio->mic_path.parent_path());
  storage_.cleanup_stale_attempt_dirs(again->session_dir, again->attempt_dir, again->root);
  EXPECT_FALSE(stdfs::exists(audio->mic_path.parent_path()));
  EXPECT_TRUE(stdfs::exists(again->mic_path));
}

TEST_F(Finalization,
       persisted_files_are_flushed_before_their_folders_from_the_attempt_up_to_the_data_folder) {
  const auto session = recording(0.3);
  FlushLog log;
  auto storage = storage_with(log);
  auto audio = storage->finalize(session, options());
  ASSERT_TRUE(audio);
  const stdfs::path attempt = audio->mic_path.parent_path();
  const std::vector<std::string> expected = {(attempt / "mic.opus").string(),
                                             (attempt / "system.opus").string(),
                                             attempt.string(),
                                             attempt.parent_path().string(),
                                             attempt.parent_path().parent_path().string(),
                                             stdfs::canonical(data()).string()};
  auto at = std::search(log.flushed.begin(), log.flushed.end(), expected.begin(), expected.end());
  EXPECT_NE(at, log.flushed.end()) << ::testing::PrintToString(log.flushed);
  // The manifest that names the copies is written only after they are durable.
  const auto copies_done = std::distance(log.flushed.begin(), at) + expected.size();
  bool manifest_after = false;
  for (std::size_t i = copies_done; i < log.flushed.size(); ++i) {
    manifest_after = manifest_after || log.flushed[i].find("metadata.json") != std::string::npos ||
                     log.flushed[i] == session.session_dir.string();
  }
  EXPECT_TRUE(manifest_after) << ::testing::PrintToString(log.flushed);
}

TEST_F(Finalization, a_failure_at_any_file_call_gives_a_text_and_leaves_the_recording_recoverable) {
  for (std::size_t n = 0;; ++n) {
    const auto session = recording(0.3);
    zarn::testing::FailingSyscalls sys(n);
    auto storage = storage_with(sys);
    auto audio = storage->finalize(session, options());
    const bool reached = sys.failed();
    if (!audio) EXPECT_FALSE(audio.error().empty());
    start_up();
    auto job = jobs_.get_job(session.session_id);
    ASSERT_TRUE(job) << job.error();
    ASSERT_TRUE(*job) << "call " << n << (audio ? "" : ": " + audio.error());
    ASSERT_TRUE((*job)->mic_path);
    EXPECT_NEAR(decoded_seconds(*(*job)->mic_path), 0.3, 0.02) << "call " << n;
    EXPECT_FALSE(stdfs::exists(session.mic_pcm_path)) << "call " << n;
    if (!reached) break;
  }
}

TEST_F(Finalization, an_encoding_that_fills_the_disk_fails_the_stop_and_the_next_start_recovers_it) {
  const auto session = recording(1.0);
  Result<FinalizedMeetingAudio> audio;
  {
    zarn::testing::FileSizeLimit limit(2000);
    audio = storage_.finalize(session, options());
  }
  ASSERT_FALSE(audio);
  EXPECT_EQ(manifest_of(session.metadata_path).status, "recording");
  EXPECT_TRUE(stdfs::exists(session.mic_pcm_path));
  start_up();
  auto job = jobs_.get_job(session.session_id);
  ASSERT_TRUE(job && *job);
  EXPECT_NEAR(decoded_seconds(*(*job)->mic_path), 1.0, 0.02);
}

}  // namespace
}  // namespace zarn::meeting_storage::testing
