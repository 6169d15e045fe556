// The capture session's neighbours as the composition root adapts them: the real checkpoint thread
// feeding each track's file and its realtime queue, and the realtime upload carrying that queue to
// the fake transcription service, its transcript handed back as the capture session reads it.

#include "lib/meeting_capture_wiring.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "auth_storage/auth_storage.hpp"
#include "base/runtime/runtime.hpp"
#include "central_auth/identity.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/transcription_service.hpp"
#include "support/actor_runtime.hpp"
#include "support/jwt.hpp"
#include "support/temp_dir.hpp"
#include "worker_token/worker_token.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using Samples = std::vector<std::int16_t>;

// Counts up from the given value and starts over every 1000 samples: with from = 5, sample 999 is
// 1004 and sample 1000 is 5 again. Different starting values make deliveries distinguishable, so a
// lost or reordered one shows in a comparison.
Samples ramp(std::size_t n, std::int16_t from) {
  Samples out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::int16_t>(from + static_cast<std::int16_t>(i % 1000));
  return out;
}

// Reads raw 16-bit samples in the machine's byte order. A missing file gives an empty result, and
// an odd last byte is dropped by the division.
Samples pcm_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  Samples out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// Stands in for an audio callback: append_locked needs the buffer's mutex held by the caller. A
// failed assertion here returns from this helper only, not from the test that called it.
void deliver(meeting_checkpoint::PcmBuffer& buffer, const Samples& samples) {
  std::atomic<bool> overflow{false};
  std::lock_guard lock(buffer.mu);
  ASSERT_TRUE(buffer.append_locked(samples, overflow));
}

class MeetingCaptureWiring : public ::testing::Test {
 protected:
  // Only the session folder is made here; the two PCM files are left to the checkpoint thread. The
  // sample rates match the one upload() passes.
  MeetingCaptureWiring() {
    std::filesystem::create_directories(dir.path() / "meet_1");
    recovery = {.session_id = "meet_1",
                .session_dir = dir.path() / "meet_1",
                .metadata_path = dir.path() / "meet_1" / "manifest.json",
                .mic_pcm_path = dir.path() / "meet_1" / "mic.pcm",
                .system_pcm_path = dir.path() / "meet_1" / "system.pcm",
                .mic_sample_rate = 48000,
                .system_sample_rate = 48000};
  }

  meeting_capture::MeetingRealtimeTrackSession upload(std::string label) {
    return uploads.spawn_meeting_realtime_upload_task(actor.executor(), {.owner_identity = owner,
                                                                         .model = "zarn-2",
                                                                         .language = "en",
                                                                         .settings_json = "{}",
                                                                         .prompt = std::nullopt,
                                                                         .label = std::move(label),
                                                                         .sample_rate = 48000});
  }
  // Shares the fixture's buffers and peak with the thread and gives it each track's sink, so one
  // pass can feed both file and upload. The error and pause flags are new on each call and start
  // out false.
  meeting_capture::CheckpointInputs inputs(const meeting_capture::MeetingRealtimeTrackSession& mic,
                                           const meeting_capture::MeetingRealtimeTrackSession& system) {
    return {.mic_buffer = mic_buffer,
            .system_buffer = system_buffer,
            .recovery = recovery,
            .mic_last_callback_ms = std::make_shared<std::atomic<std::uint64_t>>(0),
            .mic_stream_error = std::make_shared<std::atomic<bool>>(false),
            .system_capture_error = std::make_shared<std::atomic<bool>>(false),
            .paused = std::make_shared<std::atomic<bool>>(false),
            .system_peak = system_peak,
            .mic_sink = mic.sink,
            .system_sink = system.sink};
  }
  // Runs the task's outcome on the actor and blocks the test thread for at most a minute, so a
  // stuck upload cannot hang the run. It ends the process instead of returning, because returning
  // would destroy members the task may still use.
  Result<meeting_types::TranscriptionResultJson> outcome(meeting_capture::MeetingRealtimeTask& task) {
    auto done = actor.spawn(task.outcome());
    if (done.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the upload did not end";
      std::abort();  // the task would outlive the fixture
    }
    return done.get();
  }

  // Declared first because members below build their paths from it; it is also destroyed last,
  // after those that keep files in it.
  testing::TempDir dir{"meeting-capture-wiring"};
  fakes::TranscriptionService service;
  net::CurlTransport curl{fakes::TestCa::shared().ca_file()};
  auth_storage::TokenStore accounts{dir.path() / "auth-storage.json"};
  worker_token::WorkerTokenStore tokens{accounts, {}};
  const std::string jwt = testing::jwt_for("https://id.example", "account-1|session-1");
  // Derived from the same token the tests sign in with, so the account, the worker token and the
  // upload all name one owner.
  const std::string owner = *central_auth::jwt_owner_identity(jwt);
  RealtimeTrackUploads uploads{
      {.http = curl, .accounts = accounts, .worker_tokens = tokens, .service_url = service.url()},
      runtime::system_clock()};
  CheckpointThreads checkpoints{runtime::system_clock(), fs::system_calls()};
  meeting_storage::MeetingRecoverySession recovery;
  meeting_checkpoint::SharedPcm mic_buffer = meeting_checkpoint::make_shared_pcm(0);
  meeting_checkpoint::SharedPcm system_buffer = meeting_checkpoint::make_shared_pcm(0);
  meeting_checkpoint::SharedPeak system_peak = std::make_shared<std::atomic<std::uint16_t>>(0);
  // Declared last so that it is destroyed first, while the uploads, transport and service its
  // tasks use still exist.
  testing::ActorRuntime actor;
};

TEST_F(MeetingCaptureWiring,
       both_tracks_reach_their_files_and_the_service_live_and_the_transcripts_come_back) {
  testing::sign_in(accounts, jwt);
  // Sign-in and worker token must both be stored before the uploads are spawned, under the owner
  // the uploads name.
  ASSERT_TRUE(tokens.set("worker-token-1", owner));
  auto mic = upload("meeting-mic");
  auto system = upload("meeting-system");
  auto thread = checkpoints.spawn_checkpoint_thread(inputs(mic, system));
  ASSERT_TRUE(thread) << thread.error();

  // One second per track in ten deliveries, at about the pace of the callbacks.
  Samples mic_sent, system_sent;
  // Ten times 4800 samples is 48,000, one second at 48 kHz. The microphone values lie between 0
  // and 1008 and the system values between -1009 and -1, so swapped tracks could not compare
  // equal.
  for (int i = 0; i < 10; ++i) {
    const auto m = ramp(4800, static_cast<std::int16_t>(i));
    const auto s = ramp(4800, static_cast<std::int16_t>(-1000 - i));
    deliver(*mic_buffer, m);
    deliver(*system_buffer, s);
    mic_sent.insert(mic_sent.end(), m.begin(), m.end());
    system_sent.insert(system_sent.end(), s.begin(), s.end());
    std::this_thread::sleep_for(100ms);
  }
  // Taken before the stop is sent, so a frame that arrived earlier than this cannot have been
  // released by the stop.
  const auto stop_sent = std::chrono::steady_clock::now();
  (*thread)->send_stop();
  // The join hands back samples the thread did not write. Both lists must be empty, and the files
  // are read only after it, when nothing is being appended any more.
  auto leftovers = (*thread)->join();
  ASSERT_TRUE(leftovers) << leftovers.error();
  EXPECT_TRUE(leftovers->mic.empty() && leftovers->system.empty());

  EXPECT_EQ(pcm_file(recovery.mic_pcm_path), mic_sent);
  EXPECT_EQ(pcm_file(recovery.system_pcm_path), system_sent);
  // The test itself never writes the peak, which starts at zero, so a higher value shows the
  // thread measured the system track.
  EXPECT_GT(system_peak->load(), 0u);

  // The stop closes each sink; the joined thread holds none, so both uploads end with an answer.
  mic.sink->close();
  system.sink->close();
  for (auto* track : {&mic, &system}) {
    auto transcript = outcome(*track->task);
    ASSERT_TRUE(transcript) << transcript.error();
    const auto* text = transcript->find("text");
    ASSERT_TRUE(text && text->is_string()) << json::dump(*transcript);
    EXPECT_EQ(text->as_string(), "hello from the fake");
  }
  const auto streams = service.received(fakes::UploadKind::Stream);
  // Each track opens a stream of its own, and the checks below hold for either, whichever comes
  // first.
  ASSERT_EQ(streams.size(), 2u);
  for (const auto& stream : streams) {
    // One second at 48 kHz is 16,000 samples at 16 kHz (the last packet padded to 800).
    EXPECT_GE(stream.sample_count, 16'000u);
    // The 16,000 samples fill exactly 20 packets of 800, so this limit leaves room for one more,
    // padded packet.
    EXPECT_LE(stream.sample_count, 16'800u);
    ASSERT_FALSE(stream.frame_arrivals.empty());
    // Live: the audio was on its way before the stop (how long the connection took to open is the
    // machine's business, so the spread of the arrivals says nothing).
    EXPECT_LT(stream.frame_arrivals.front(), stop_sent) << "bunched at the stop";
  }
}

TEST_F(MeetingCaptureWiring, an_upload_that_cannot_run_or_is_aborted_answers_its_error_as_the_outcome) {
  // Signed out: the upload refuses before it sends anything.
  auto unsigned_track = upload("meeting-mic");
  auto refused = outcome(*unsigned_track.task);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Meeting realtime upload requires sign-in");

  testing::sign_in(accounts, jwt);
  ASSERT_TRUE(tokens.set("worker-token-1", owner));
  auto track = upload("meeting-mic");
  // Audio is already queued when the abort comes, and the repeated abort must change nothing: the
  // outcome is still a single error carrying the track's label.
  track.sink->try_queue_meeting_samples(ramp(4800, 0), "meeting-mic");
  track.task->abort();
  track.task->abort();
  auto aborted = outcome(*track.task);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error(), "[meeting-mic] Realtime upload aborted");
  track.sink->close();
  // The refused upload opened no stream, while the aborted one may or may not have reached the
  // service in time, so zero and one are both right.
  EXPECT_TRUE(service.received(fakes::UploadKind::Stream).size() <= 1u);
}

TEST_F(MeetingCaptureWiring, a_checkpoint_thread_dropped_without_its_stop_ends_after_a_last_pass) {
  // No upload is started for either track, so this run concerns the files alone.
  meeting_capture::MeetingRealtimeTrackSession none{};
  auto thread = checkpoints.spawn_checkpoint_thread(inputs(none, none));
  ASSERT_TRUE(thread) << thread.error();
  deliver(*mic_buffer, ramp(4800, 7));
  // Dropping the handle may block until the thread ends, so it happens in another task where the
  // wait can be bounded. No stop is sent first.
  auto dropped = std::async(std::launch::async, [t = std::move(*thread)]() mutable { t.reset(); });
  ASSERT_EQ(dropped.wait_for(10s), std::future_status::ready) << "the dropped thread never ended";
  // The samples were delivered just before the drop, so finding them all in the file shows that
  // the drop waited for a final write.
  EXPECT_EQ(pcm_file(recovery.mic_pcm_path), ramp(4800, 7));
}

}  // namespace
}  // namespace zarn
