// The transcript sources of a meeting job against the fakes: the product API's audio-URL route,
// object storage holding the stereo recording, and the transcription service, whose batch
// endpoint fetches that recording, decodes it and answers what it heard on each channel.

#include "meeting_job_runner/sources.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>
#include <thread>

#include "auth_storage/auth_storage.hpp"
#include "base/runtime/runtime.hpp"
#include "central_auth/identity.hpp"
#include "fakes/object_storage.hpp"
#include "fakes/product_api.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/transcription_service.hpp"
#include "support/jwt.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_folders.hpp"
#include "transfers/transfers.hpp"

namespace zarn::meeting_job_runner {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

using Folders = zarn::testing::TransferFolders;

// Gives the same worker token whatever the owner; the stereo test expects it back as `Bearer
// worker-secret` on the batch request.
class FixedAuth final : public transcription::WorkerAuth {
 public:
  Result<std::optional<std::string>> token(const central_auth::OwnerContext&) override {
    return std::optional<std::string>("worker-secret");
  }
};

// `seconds` of 48 kHz audio: a tone of `hertz` from `from` to `to` seconds, silence elsewhere.
std::vector<std::int16_t> tone(double seconds, double hertz = 0, double from = 0, double to = 0) {
  // The vector starts zeroed, so samples outside the tone stay silent without being written. At
  // 48000 samples per second, `tone(0.5, ...)` yields 24000 samples.
  std::vector<std::int16_t> out(std::size_t(seconds * 48000));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / 48000.0;
    // The interval is half open, so the defaults `from = to = 0` match no sample and `tone(1)` is
    // one second of pure silence. The 9000 amplitude stays well inside the 16-bit range.
    if (t >= from && t < to) out[i] = std::int16_t(9000 * std::sin(2 * M_PI * hertz * t));
  }
  return out;
}

// The stereo recording: the microphone's 300 Hz tone on channel 0 from 0.2 to 1.2 s, the far
// end's 900 Hz tone on channel 1 from 1.6 to 2.6 s; 3 s in all.
std::string stereo_recording() {
  // A track's place in the list is its channel number, so swapping the two would swap the speakers
  // the stereo test expects. The tones differ in pitch and do not overlap in time, which lets that
  // test tell both channel and start time apart.
  return fakes::encode_ogg_opus({tone(3, 300, 0.2, 1.2), tone(3, 900, 1.6, 2.6)});
}

// The stream is a temporary that closes at the end of the statement, so the file is complete on
// return. The parent directory must already exist.
void write_file(const stdfs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The per-track uploads: a short microphone file and a long system file, told apart by size.
constexpr std::size_t kLongUpload = 12000;

// One job's world: accounts, fakes, clock and the sources under test.
struct Rig {
  // Sets up a signed-in job with both local tracks, but with neither a stereo blob URL nor a
  // realtime transcript. As it stands the job takes the per-track route; tests add the other
  // sources to reach the earlier ones.
  Rig() {
    const auto session_token =
        testing::jwt_with_payload(R"({"iss":"https://issuer.test","sub":"acct-1|sess-1"})");
    EXPECT_TRUE(accounts.set(std::string(auth_storage::kAccountTokenKey), session_token));
    // The owner is read from the very token just stored, so the job and the signed-in account
    // agree. The identity is dereferenced unchecked, so the payload must keep usable `iss` and
    // `sub` values.
    owner = central_auth::OwnerContext::bound_to(*central_auth::jwt_owner_identity(session_token));

    // The tracks have to lie under the meeting-audio folder: a path directly in the temp directory
    // is refused, as the per-track table shows.
    const auto audio = dir.path() / "data" / "meeting-audio" / "meet_1";
    stdfs::create_directories(audio);
    job.session_id = "meet_1";
    // The 0.5 s and 8 s lengths put the encoded sizes on either side of `kLongUpload`, which is
    // how `answer_tracks` knows the tracks apart. A change of length or encoding must keep that
    // split.
    write_file(audio / "mic.opus", fakes::encode_ogg_opus({tone(0.5, 440, 0, 0.5)}));
    write_file(audio / "system.opus", fakes::encode_ogg_opus({tone(8, 440, 0, 8)}));
    job.mic_path = (audio / "mic.opus").string();
    job.system_path = (audio / "system.opus").string();
    // The padding and mixed case are deliberate: the stereo test expects ` de ` to arrive as `de`,
    // and `Pay Roll` as the lower-case left side of `pay roll:Payroll`. `ownerIdentity` must not
    // show up in the request.
    job.transcription_request_json =
        R"({"language":" de ","dictionaryHints":["Zarn"],"dictionaryCorrections":[{"soundsLike":"Pay Roll","correctSpelling":"Payroll"}],"ownerIdentity":"x"})";

    storage.put_object("meet_1/stereo.opus", stereo_recording());
    // The ids must match those in `record`. The query string on the stereo URL lets a test check
    // that the signed URL reaches the transcription service unaltered.
    api.serve_audio_urls("ws-1", "tr-1",
                         {.mic_url = storage.url("meet_1/mic.opus"),
                          .system_url = storage.url("meet_1/system.opus"),
                          .stereo_url = storage.url("meet_1/stereo.opus") + "?X-Signature=abc"});
    service.listen_to_batches();
    answer_tracks("mic words from the track", "system words from the track");
  }

  // Each track's upload (streamed or multipart) answered by its size.
  void answer_tracks(std::string mic, std::string system, int mic_status = 200, int system_status = 200) {
    // The handler copies its captures because it runs after this function has returned. A later
    // registration for the same path takes over, so a test can call this again to replace the
    // constructor's answers.
    service.server().route("POST", "/v1/transcribe", [=](const fakes::RecordedRequest& r) {
      const bool is_system = r.body.size() > kLongUpload;
      const int status = is_system ? system_status : mic_status;
      const auto& text = is_system ? system : mic;
      // A failing status sends the text as a plain body, which then ends the error message, as in
      // `Transcription API error 500 Internal Server Error: mic broke`.
      if (status != 200) return fakes::Reply::text(status, text);
      return fakes::Reply::json(200,
                                nlohmann::json{{"text", text}, {"duration", is_system ? 8000 : 500}}.dump());
    });
  }

  // Blocks the calling thread until the step ends. The manual clock does not move meanwhile, so a
  // step that can only end by timeout needs `run_advancing`.
  StepResult<BuiltTranscript> run() {
    return runtime::block_on(sources.ensure_transcript(owner, job, record));
  }

  // Runs in the background, moving the clock on once `sleepers` waits are parked on it.
  StepResult<BuiltTranscript> run_advancing(std::size_t sleepers, std::chrono::seconds by) {
    // The step needs its own thread because `run` blocks, and this thread must stay free to move
    // the clock.
    auto done = std::async(std::launch::async, [&] { return run(); });
    // Polls for up to 1000 times 10 ms, about 10 s of real time. Advancing before the waits are
    // parked could let them start from the later time and not expire.
    for (int i = 0; i < 1000 && clock.sleepers() < sleepers; ++i) std::this_thread::sleep_for(10ms);
    // A non-fatal check, since gtest's fatal assertions cannot be used in a function that returns
    // a value. The clock is still advanced and the result still collected after a failure.
    EXPECT_GE(clock.sleepers(), sleepers);
    clock.advance(by);
    return done.get();
  }

  // Uploads of track files (streamed or multipart), whoever answered them.
  std::size_t track_uploads() {
    std::size_t n = 0;
    // Adds 1 for each match. The path is compared whole, so calls to
    // `/v1/transcribe/batch-transcribe` are not counted.
    for (const auto& r : service.server().requests()) n += r.path() == "/v1/transcribe";
    return n;
  }

  // Declaration order matters from here on: members are built top to bottom, and later ones take
  // paths, URLs or objects from earlier ones. Destruction runs in reverse, so `sources` goes
  // before what it was built from and the directory goes last.
  testing::TempDir dir;
  Folders folders{dir.path()};
  auth_storage::TokenStore accounts{dir.path() / "auth-storage.json"};
  central_auth::OwnerContext owner;
  FixedAuth worker_auth;
  fakes::TranscriptionService service;
  fakes::FakeProductApi api;
  fakes::ObjectStorage storage;
  // Uses the fakes' own certificate authority, so that connections to them can be verified.
  net::CurlTransport curl{fakes::TestCa::shared().ca_file()};
  runtime::ManualClock clock;
  // Must stay below the members it names, as it is built from them.
  TranscriptSources sources{{curl, accounts, worker_auth, folders, clock, service.url()}};
  meeting_jobs::MeetingJobFull job;
  MeetingRecordRef record{api.base_url(), "ws-1", "tr-1"};
};

// Gives each `TEST_F` a fresh `Rig`. The table tests use the separate suite name
// `TranscriptSources`, because gtest does not let `TEST` and `TEST_F` share one, and build a `Rig`
// per case.
class TranscriptSourcesTest : public ::testing::Test, public Rig {};

constexpr std::string_view kFallback = "stereo batch transcription failed; falling back to realtime merge: ";
constexpr std::string_view kRealtime =
    R"({"mic":{"text":"realtime mine"},"system":{"text":"realtime theirs"}})";

TEST_F(TranscriptSourcesTest, a_stereo_upload_is_transcribed_by_channel_with_the_microphone_on_channel_0) {
  // Having this URL makes the job try the stereo route, but it is not the address sent on: the
  // batch request carries the signed URL from the product API.
  job.stereo_blob_url = "https://blob/meet_1/stereo.opus";
  auto built = run();
  ASSERT_TRUE(built) << built.error().message;
  ASSERT_EQ(built->segments.size(), 2u);
  EXPECT_EQ(built->segments[0].speaker, "You");
  EXPECT_EQ(built->segments[0].text, "tone 300 hertz");
  EXPECT_NEAR(built->segments[0].start, 0.2, 0.05);
  EXPECT_EQ(built->segments[1].speaker, "Participant");
  EXPECT_EQ(built->segments[1].text, "tone 900 hertz");
  EXPECT_NEAR(built->segments[1].start, 1.6, 0.05);
  EXPECT_EQ(built->combinedTranscript, "You:\ntone 300 hertz\n\nParticipant:\ntone 900 hertz");
  // Durations are in milliseconds, while segment starts are in seconds: the 3 s recording gives
  // about 3000.
  EXPECT_NEAR(double(built->duration.value_or(0)), 3000, 30);

  const auto urls = api.audio_url_requests();
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].target, "/v1/workspaces/ws-1/meeting-transcriptions/tr-1/audio-urls");
  // `ey` is how a base64url-encoded JSON object opening with `{"` begins, so this checks that the
  // account's JWT is sent here and not the worker token.
  EXPECT_TRUE(urls[0].header("Authorization").value_or("").starts_with("Bearer ey"));
  const auto batches = service.received(fakes::UploadKind::Batch);
  ASSERT_EQ(batches.size(), 1u);
  // Compares the exact body, so field order counts too. Hints become `keyterms`, and each
  // correction becomes one `soundsLike:correctSpelling` string.
  EXPECT_EQ(batches[0].request.body,
            R"({"audioUrl":")" + storage.url("meet_1/stereo.opus") +
                R"(?X-Signature=abc","language":"de","keyterms":["Zarn"],"replace":["pay roll:Payroll"]})");
  EXPECT_EQ(batches[0].request.header("Authorization"), "Bearer worker-secret");
  // The local tracks exist as well, but a successful stereo batch leaves them unused.
  EXPECT_EQ(track_uploads(), 0u);
}

TEST_F(TranscriptSourcesTest, a_job_with_only_realtime_transcripts_merges_them_without_any_request) {
  // The local files set up by `Rig` are still there, so this also shows that a usable realtime
  // pair is preferred to uploading them. The result takes the longer duration, 3000 out of 2000
  // and 3000.
  job.realtime_transcript_json =
      R"({"mic":{"text":"hello from me","duration":2000},"system":{"text":"hello from them","duration":3000}})";
  auto built = run();
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(built->combinedTranscript, "You:\nhello from me\n\nParticipant:\nhello from them");
  EXPECT_EQ(built->duration, 3000u);
  EXPECT_TRUE(api.audio_url_requests().empty());
  EXPECT_TRUE(service.received().empty());
}

TEST_F(TranscriptSourcesTest, a_job_with_only_local_files_transcribes_both_tracks_in_meeting_mode) {
  // A blank language should end up as `en`, and the requested model should be overridden with a
  // warning.
  job.transcription_request_json = R"({"language":"  ","onlineModelId":"zarn-6"})";
  job.realtime_transcript_json = R"({"mic":null,"system":{"text":"only the far end"}})";  // not usable
  testing::LogCapture logs;
  auto built = run();
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(built->micTranscript, "mic words from the track");
  EXPECT_EQ(built->systemTranscript, "system words from the track");
  EXPECT_EQ(built->segments.at(0).speaker, "You");
  EXPECT_EQ(built->duration, 8000u);
  EXPECT_TRUE(api.audio_url_requests().empty());
  for (const auto& up : service.received()) {
    // Headers are checked only where an upload carries them: a missing `X-Model` counts as
    // `zarn-2`, and a missing `X-Language` is skipped.
    EXPECT_EQ(up.request.header("X-Model").value_or("zarn-2"), "zarn-2");
    if (up.request.header("X-Language")) EXPECT_EQ(up.request.header("X-Language"), "en");
  }
  // Two warnings are expected, one for each track.
  EXPECT_EQ(
      logs.matching("[meeting-job-runner] Ignoring requested model 'zarn-6'; meeting batch transcription "
                    "always uses zarn-2")
          .size(),
      2u);
}

// Authentication failures end the step even though a usable realtime pair is present; the other
// failures log a reason and use that pair. In neither case may the tracks be uploaded.
TEST(TranscriptSources, each_stereo_failure_falls_back_or_ends_the_step_as_its_kind_says) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> arrange;
    std::optional<StepError> error;  // none: the realtime pair is used
    std::string logged;              // the fallback warning's reason
    std::size_t batch_calls;
  };
  const Case cases[] = {
      {"401 from the audio-URL request",
       [](Rig& t) { t.api.answer_audio_urls(fakes::Reply::json(401, "{}")); },
       StepError{StepErrorKind::AuthRequired, "meeting audio-urls: not authenticated (401)"}, "", 0},
      {"signed out",
       [](Rig& t) { ASSERT_TRUE(t.accounts.remove(std::string(auth_storage::kAccountTokenKey))); },
       StepError{StepErrorKind::AuthRequired, "No auth token in store"}, "", 0},
      {"500 from the audio-URL request",
       [](Rig& t) { t.api.answer_audio_urls(fakes::Reply::json(500, "down")); }, std::nullopt,
       "meeting audio-urls: HTTP 500 down", 0},
      {"no API at all", [](Rig& t) { t.record.api_base = "https://127.0.0.1:1"; }, std::nullopt,
       "meeting audio-urls: connection failed", 0},
      {"an audio-URL answer broken off",
       [](Rig& t) {
         // The body is padded to 2000 bytes so that there is something to cut off midway. The
         // failure is then reported against the body, not as a failed connection.
         auto broken = fakes::Reply::failing(fakes::Fault::DropMidBody);
         broken.body = std::string(2000, ' ');
         t.api.answer_audio_urls(broken);
       },
       std::nullopt, "meeting audio-urls body: ", 0},
      {"a blank stereo URL",
       [](Rig& t) {
         t.api.answer_audio_urls(
             fakes::Reply::json(200, R"({"micUrl":"m","systemUrl":"s","stereoUrl":" \t"})"));
       },
       std::nullopt, "Server returned no signed stereo URL", 0},
      {"an answer without micUrl",
       [](Rig& t) {
         // The stereo URL is present here, yet the answer is still refused, because `micUrl` is a
         // required field.
         t.api.answer_audio_urls(fakes::Reply::json(200, R"({"systemUrl":"s","stereoUrl":"x"})"));
       },
       std::nullopt, "Bad audio-urls response: missing field `micUrl`", 0},
      {"stored settings unreadable", [](Rig& t) { t.job.transcription_request_json = "{"; }, std::nullopt,
       "Bad transcription settings: ", 0},
      {"500 from the batch endpoint",
       [](Rig& t) {
         // This route takes the place of the listening one, so the fake records no batch and the
         // expected count is 0, although the request was made and answered.
         t.service.server().route(
             "POST", "/v1/transcribe/batch-transcribe",
             [](const fakes::RecordedRequest&) { return fakes::Reply::text(500, "batch down"); });
       },
       std::nullopt, "Batch transcribe API error 500 Internal Server Error: batch down", 0},
      {"a stored object that is not audio",
       [](Rig& t) { t.storage.put_object("meet_1/stereo.opus", "not audio"); }, std::nullopt,
       "Batch transcribe API error 422 Unprocessable Entity: {\"error\":\"could not decode audio", 1},
      {"a batch without words",
       [](Rig& t) { t.storage.put_object("meet_1/stereo.opus", fakes::encode_ogg_opus({tone(1), tone(1)})); },
       std::nullopt, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    t.job.stereo_blob_url = "https://blob/meet_1/stereo.opus";
    t.job.realtime_transcript_json = std::string(kRealtime);
    // Runs after the defaults are in place, so a case can override any of them. Log capture starts
    // afterwards and sees only the run itself.
    c.arrange(t);
    testing::LogCapture logs;
    auto built = t.run();
    EXPECT_EQ(t.service.received(fakes::UploadKind::Batch).size(), c.batch_calls);
    EXPECT_EQ(t.track_uploads(), 0u);
    if (c.error) {
      ASSERT_FALSE(built);
      EXPECT_EQ(built.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(built->combinedTranscript, "You:\nrealtime mine\n\nParticipant:\nrealtime theirs");
    // An empty reason stands for a batch that succeeded without finding words, which has its own
    // warning in place of the `kFallback` one.
    if (c.logged.empty()) {
      EXPECT_EQ(
          logs.matching("meet_1 stereo batch produced no transcript; falling back to realtime merge").size(),
          1u);
    } else {
      // The reasons in the table may be only the start of the logged text, such as `Bad
      // transcription settings: `, where the rest comes from the parser.
      EXPECT_EQ(logs.matching(std::string(kFallback) + c.logged).size(), 1u);
    }
  }
}

TEST_F(TranscriptSourcesTest, a_stereo_batch_that_outlives_its_bound_falls_back_when_the_clock_says_so) {
  job.stereo_blob_url = "https://blob/meet_1/stereo.opus";
  job.realtime_transcript_json = std::string(kRealtime);
  // Replaces the route set up by `Rig` with one that stalls, so the step can only get on through
  // its own time limit.
  service.server().route("POST", "/v1/transcribe/batch-transcribe", [](const fakes::RecordedRequest&) {
    return fakes::Reply::failing(fakes::Fault::Stall);
  });
  testing::LogCapture logs;
  // One parked wait is enough here, since a single batch request is in flight. The limit passes on
  // the manual clock, not in real time.
  auto built = run_advancing(1, kStereoBatchTimeout);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(built->micTranscript, "realtime mine");
  EXPECT_EQ(logs.matching(std::string(kFallback) + "Stereo batch transcription timed out").size(), 1u);
}

// With neither a stereo URL nor realtime text in the job, each case goes straight to the local
// tracks. When both fail, the microphone's 500 is reported and the system's 503 is not; silence on
// both is permanent, so it differs in kind from the transient failures.
TEST(TranscriptSources, the_per_track_batch_reports_the_first_failure_microphone_first) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> arrange;
    StepError error;
    std::size_t uploads_at_least;
  };
  const Case cases[] = {
      {"both tracks fail", [](Rig& t) { t.answer_tracks("mic broke", "system broke", 500, 503); },
       StepError::transient("Transcription API error 500 Internal Server Error: mic broke"), 2},
      {"the system track fails", [](Rig& t) { t.answer_tracks("fine", "system broke", 200, 503); },
       StepError::transient("Transcription API error 503 Service Unavailable: system broke"), 2},
      {"no speech on either track", [](Rig& t) { t.answer_tracks("  ", ""); },
       StepError::permanent("No speech detected in this recording"), 2},
      {"no mic path", [](Rig& t) { t.job.mic_path.reset(); }, StepError::transient("Missing mic audio path"),
       0},
      {"a system file outside the audio folders",
       [](Rig& t) { t.job.system_path = (t.dir.path() / "elsewhere.opus").string(); },
       StepError::transient("system audio is outside the Zarn temp or meeting-audio directories"), 0},
      {"no stored settings", [](Rig& t) { t.job.transcription_request_json = " "; },
       StepError::transient("Missing transcription settings required to retry"), 0},
      {"signed out",
       [](Rig& t) { ASSERT_TRUE(t.accounts.remove(std::string(auth_storage::kAccountTokenKey))); },
       StepError::auth_required("No auth token in store"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    c.arrange(t);
    auto built = t.run();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, c.error.kind);
    // Matches only the beginning, so an error may carry further detail after the expected text.
    EXPECT_TRUE(built.error().message.starts_with(c.error.message)) << built.error().message;
    // The count is a lower bound because a track may be uploaded more than once. A bound of 0 is
    // exact, as the next check shows: missing paths, settings or sign-in must stop the step before
    // anything is uploaded.
    EXPECT_GE(t.track_uploads(), c.uploads_at_least);
    if (c.uploads_at_least == 0) EXPECT_EQ(t.track_uploads(), 0u);
  }
}

TEST_F(TranscriptSourcesTest, a_track_transcription_that_outlives_its_bound_is_a_retried_time_out) {
  service.server().route("POST", "/v1/transcribe", [](const fakes::RecordedRequest&) {
    return fakes::Reply::failing(fakes::Fault::Stall);
  });
  // Waits for two parked sleepers, one per track, so that a single advance expires both limits.
  // The result must be transient, which is what allows a retry.
  auto built = run_advancing(2, kTrackTranscriptionTimeout);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), StepError::transient("Timed out batch transcribing meeting audio"));
}

}  // namespace
}  // namespace zarn::meeting_job_runner
