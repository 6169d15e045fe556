// A recording process killed with SIGKILL at random moments: what its checkpoint thread wrote is
// an exact prefix of what the capture delivered, short of at most one pass (250 ms) and the
// callback under way, and the next start recovers it into exactly one job whose audio is that
// prefix.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "base/db/db.hpp"
#include "base/runtime/clock.hpp"
#include "meeting_checkpoint/checkpoint_test_support.hpp"
#include "meeting_checkpoint/checkpoint_thread.hpp"
#include "meeting_storage/live_encoding.hpp"
#include "meeting_storage/storage.hpp"
#include "support/app_database.hpp"
#include "support/ogg_opus_files.hpp"
#include "support/temp_dir.hpp"

namespace zarn::meeting_checkpoint {
namespace {

using namespace std::chrono_literals;
using testing::ramp_block;
using testing::read_pcm;
using testing::Recording;
namespace stdfs = std::filesystem;

constexpr std::size_t kCallback = 480;  // 10 ms at 48 kHz
constexpr std::size_t kPassSamples = 12'000;
constexpr std::uint32_t kRate = 48'000;

// Counts what the checkpoint has written of a track, as the capture session's sinks do for the
// encoding that runs while recording.
class CommittedSink final : public MeetingSampleSink {
 public:
  explicit CommittedSink(meeting_storage::CommittedSamples count) : count_(std::move(count)) {}
  void try_queue_meeting_samples(std::vector<std::int16_t> samples, std::string_view) override {
    count_->fetch_add(samples.size(), std::memory_order_release);
  }

 private:
  meeting_storage::CommittedSamples count_;
};

// The child: both tracks fed with a counter ramp at real-time pace, `delivered` raised after each
// callback, until it is killed. The tracks are encoded as they are written, as while recording.
[[noreturn]] void record_until_killed(Recording& r, std::atomic<std::uint64_t>& delivered) {
  auto mic_committed = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto system_committed = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto live = meeting_storage::LiveMeetingEncoder::start(r.session, mic_committed, system_committed, [] {
    return std::optional(std::pair<std::uint64_t, std::uint64_t>{0, 0});
  });
  auto [sender, receiver] = checkpoint_stop_channel();
  auto thread = spawn_checkpoint_thread(
      r.mic, r.system, r.session, receiver, r.mic_last_callback_ms, r.mic_stream_error,
      r.system_capture_error, r.paused, r.system_peak, std::make_shared<CommittedSink>(mic_committed),
      std::make_shared<CommittedSink>(system_committed), {runtime::system_clock(), fs::system_calls()});
  if (!thread) _exit(3);
  // One callback per 10 ms at most: a feed starved by a loaded machine does not catch up in a
  // burst, as a sound server's queue would not hand over more than it captured.
  for (std::uint64_t n = 0;; n += kCallback) {
    const auto batch = ramp_block(n, kCallback);
    Recording::deliver(*r.mic, batch, *r.mic_stream_error);
    Recording::deliver(*r.system, batch, *r.system_capture_error);
    delivered.store(n + kCallback, std::memory_order_release);
    std::this_thread::sleep_for(10ms);
  }
}

// A data folder with the job schema and the temporary recording folder beside it, as the
// recording process and the next start find them.
class CheckpointKill : public ::testing::Test {
 protected:
  void SetUp() override { zarn::testing::migrate_app_database(data()); }

  stdfs::path data() const { return tmp_ / "data"; }
  stdfs::path temp() const { return tmp_ / "tmp" / "zarn"; }
  meeting_storage::StorageDirs dirs() const { return {temp(), data()}; }

  // The start-up path of a new process: recovery, import, sweep.
  void start_up() {
    meeting_storage::MeetingStorage fresh(dirs(), jobs_, runtime::system_clock());
    (void)fresh.recover_orphaned_meeting_recordings({});
    auto imported = fresh.import_recovery_manifests(data());
    ASSERT_TRUE(imported) << imported.error();
    (void)fresh.sweep_orphan_attempt_dirs(data());
  }

  static double decoded_seconds(const stdfs::path& file) {
    const auto decoded = zarn::test::decode_with_opusfile(file);
    if (!decoded.ok || decoded.channels == 0) return -1;
    return static_cast<double>(decoded.pcm.size() / static_cast<std::size_t>(decoded.channels)) / 48000.0;
  }

  zarn::testing::TempDir tmp_;
  meeting_jobs::JobStore jobs_{[this] {
                                 meeting_jobs::JobPaths paths{data(), tmp_ / "tmp", tmp_ / "Downloads"};
                                 paths.recording_dir = temp();
                                 return paths;
                               }(),
                               runtime::system_clock(),
                               {}};
  meeting_storage::MeetingStorage storage_{dirs(), jobs_, runtime::system_clock()};
};

TEST_F(CheckpointKill, AKilledRecordingLeavesAnExactPrefixThatTheNextStartTurnsIntoOneJob) {
  auto* delivered = static_cast<std::atomic<std::uint64_t>*>(mmap(nullptr, sizeof(std::atomic<std::uint64_t>),
                                                                  PROT_READ | PROT_WRITE,
                                                                  MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(delivered, MAP_FAILED);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment_ms(300, 1500);
  std::uint64_t largest_loss = 0;
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    stdfs::remove_all(temp());
    stdfs::remove_all(data() / "meeting-audio");
    {
      auto conn = db::open_connection(data());
      ASSERT_TRUE(conn) << conn.error();
      ASSERT_TRUE(conn->execute_batch("DELETE FROM meeting_jobs"));
    }
    // The recording's folder as a capture session gets it: named, with its metadata, under the
    // recovery root that the next start scans.
    meeting_types::MeetingRecordingConfig config;
    config.workspace_id = "ws-1";
    config.title = "Weekly";
    config.owner_identity = "owner@example.com";
    auto session = storage_.create_with_config(kRate, kRate, config);
    ASSERT_TRUE(session) << session.error();
    Recording r;
    r.session = *session;
    new (delivered) std::atomic<std::uint64_t>(0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) record_until_killed(r, *delivered);
    // The moment counts from the first callback: a child slow to start (the sanitizers, a loaded
    // machine) would otherwise often die before its first pass.
    for (int waited = 0; delivered->load(std::memory_order_acquire) == 0 && waited < 10'000; ++waited) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    const std::uint64_t at_kill = delivered->load(std::memory_order_acquire);
    std::vector<std::size_t> survived;
    for (const auto& path : {r.session.mic_pcm_path, r.session.system_pcm_path}) {
      const auto written = read_pcm(path);
      survived.push_back(written.size());
      // The callback under way at the kill may have reached the buffer before the count.
      ASSERT_LE(written.size(), at_kill + kCallback) << path;
      EXPECT_EQ(written, ramp_block(0, written.size())) << path;
      const std::uint64_t loss = at_kill > written.size() ? at_kill - written.size() : 0;
      EXPECT_LE(loss, kPassSamples + kCallback) << path << " after " << at_kill << " delivered";
      largest_loss = std::max(largest_loss, loss);
    }

    // Twice: a start that finds the job already made makes no second one.
    start_up();
    start_up();
    auto jobs = jobs_.list_jobs();
    ASSERT_TRUE(jobs) << jobs.error();
    if (survived[0] == 0 && survived[1] == 0) {
      // Killed before its first pass: nothing to make a job of, and nothing left behind.
      EXPECT_TRUE(jobs->empty());
      EXPECT_FALSE(stdfs::exists(r.session.session_dir)) << r.session.session_dir;
      continue;
    }
    ASSERT_EQ(jobs->size(), 1u);
    const auto& job = jobs->front();
    EXPECT_EQ(job.session_id, r.session.session_id);
    const std::optional<std::string>* tracks[] = {&job.mic_path, &job.system_path};
    for (std::size_t t = 0; t < 2; ++t) {
      ASSERT_TRUE(*tracks[t]) << t;
      EXPECT_NEAR(decoded_seconds(**tracks[t]), static_cast<double>(survived[t]) / kRate, 0.02)
          << **tracks[t];
    }
    // What was being encoded at the kill is gone; the job's audio came from the raw tracks.
    std::vector<std::string> left;
    for (const auto& entry : stdfs::directory_iterator(r.session.session_dir))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"metadata.json"});
  }
  munmap(delivered, sizeof(std::atomic<std::uint64_t>));
  std::printf("largest checkpoint loss over the kills: %.1f ms\n", static_cast<double>(largest_loss) / 48.0);
}

}  // namespace
}  // namespace zarn::meeting_checkpoint
