/*
 * Runs the realtime upload of one meeting track from end to end against a fake transcription
 * service. Samples enter a queue through a sink, an upload task on the actor's executor drains
 * that queue into one streamed request, and finalising the task gives either a transcript or
 * nothing plus a logged warning. The fixture holds the service, the stores and the log capture,
 * and the tests compare what the service received, what finalising returned and what was logged.
 * The sink has to be dropped before finalising, because the closed queue is what ends the audio.
 * After each test the whole log is searched for secrets.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "auth_storage/auth_storage.hpp"
#include "base/runtime/runtime.hpp"
#include "central_auth/identity.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/transcription_service.hpp"
#include "meeting_realtime/meeting_realtime.hpp"
#include "support/actor_runtime.hpp"
#include "support/jwt.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "worker_token/worker_token.hpp"

namespace zarn::meeting_realtime {
namespace {

using namespace std::chrono_literals;
using fakes::TranscriptAnswer;
using fakes::UploadKind;
using transcription::TranscriptionResult;
using Steady = std::chrono::steady_clock;

// These strings are distinctive, so the plain substring search in TearDown has no chance hits. The
// tail is placed behind 1000 other characters, well past the 400 of a response that may be logged.
constexpr std::string_view kWorkerToken = "worker-token-never-logged-5521";
constexpr std::string_view kSecretHint = "zebra-hint-7731";
constexpr std::string_view kBodyTail = "TAIL-BEYOND-400";

// `offset` is the index of the first sample within the whole track, so lists made one after
// another join into one unbroken 440 Hz wave. The peak of 8000 fits easily into 16 bits.
std::vector<std::int16_t> tone(std::size_t n, std::uint32_t rate, std::size_t offset = 0) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = std::int16_t(8000 * std::sin(2 * 3.14159265 * 440 * double(offset + i) / rate));
  return out;
}

// The token must carry an identity, since the optional is dereferenced without a check.
std::string owner_of(const std::string& jwt) { return *central_auth::jwt_owner_identity(jwt); }

class MeetingUploadTest : public ::testing::Test {
 protected:
  // Each test begins signed in, with a worker token stored for the same account, the state in
  // which an upload may go ahead. The hint goes into the config before the settings are built, so
  // the header value is derived from a config that holds it.
  void SetUp() override {
    testing::sign_in(accounts, jwt);
    ASSERT_TRUE(tokens.set(std::string(kWorkerToken), owner));
    config.dictionary_hints = {std::string(kSecretHint)};
    settings = *build_meeting_streaming_settings_json(config);
  }

  // Nothing secret ever reaches the log: tokens, the settings header, a response past 400 characters.
  void TearDown() override {
    for (const auto& line : logs.lines()) {
      EXPECT_EQ(line.find(kWorkerToken), std::string::npos) << line;
      EXPECT_EQ(line.find(jwt), std::string::npos) << line;
      EXPECT_EQ(line.find(settings.first), std::string::npos) << line;
      EXPECT_EQ(line.find(kSecretHint), std::string::npos) << line;
      EXPECT_EQ(line.find(kBodyTail), std::string::npos) << line;
    }
  }

  // What a test holds of one upload. Stopping resets the sink and moves the task out, so a track
  // can be stopped once; the stats stay readable afterwards for the drop counts.
  struct Track {
    std::optional<MeetingStreamSink> sink;
    std::optional<MeetingRealtimeTask> task;
    std::shared_ptr<MeetingTrackDropStats> stats;
  };

  // Starts the upload on a queue that already exists, which lets a test overfill the queue before
  // anything reads it. The returned track has no sink yet: the caller must put it in so that
  // stop() has a queue to close.
  Track spawn(MeetingTrackReceiver receiver, std::shared_ptr<MeetingTrackDropStats> stats,
              std::optional<std::string> owner_identity, std::optional<std::string> prompt = std::nullopt) {
    MeetingRealtimeUploadInputs inputs{std::move(receiver),
                                       resolve_meeting_model_id(config),
                                       "en",
                                       settings.first,
                                       std::move(owner_identity),
                                       std::move(prompt),
                                       "meeting-mic",
                                       stats,
                                       stats->sample_rate};
    MeetingRealtimeServices services{curl, accounts, tokens, service.url()};
    return {std::nullopt, spawn_meeting_realtime_upload_task(actor.executor(), services, std::move(inputs)),
            stats};
  }
  // The usual path: the upload is started before the first sample is queued. The same stats object
  // goes to the queue, the upload and the returned track, so drops counted on one side are seen on
  // the others.
  Track start(std::uint32_t rate, std::optional<std::string> owner_identity,
              std::optional<std::string> prompt = std::nullopt) {
    auto stats = std::make_shared<MeetingTrackDropStats>(rate, runtime::system_clock());
    auto [sink, receiver] = open_meeting_track_queue(stats);
    auto track = spawn(std::move(receiver), stats, std::move(owner_identity), std::move(prompt));
    track.sink = std::move(sink);
    return track;
  }
  Track start(std::uint32_t rate) { return start(rate, owner); }

  // Queues `seconds` of a tone in 100 ms lists, waiting `pace` between them.
  // Returns when each list was queued.
  static std::vector<Steady::time_point> feed(Track& track, double seconds,
                                              std::chrono::milliseconds pace = 0ms) {
    const std::uint32_t rate = track.stats->sample_rate;
    // Rounded rather than cut, because the product can fall just below a whole number. 0.2 s gives
    // 2 lists, 3.0 s gives 30.
    const std::size_t lists = std::size_t(std::lround(seconds * 10));
    std::vector<Steady::time_point> queued;
    for (std::size_t i = 0; i < lists; ++i) {
      // There is no wait before the first list, so 30 lists at a pace of 100 ms take at least 2.9
      // s.
      if (i > 0 && pace > 0ms) std::this_thread::sleep_for(pace);
      // The offset continues the wave where the previous list ended: at 48000 Hz list 2 starts at
      // sample 9600.
      try_queue_meeting_samples(*track.sink, tone(rate / 10, rate, i * rate / 10), "mic");
      queued.push_back(Steady::now());
    }
    return queued;
  }

  // The stop: closes the queue, then finalises.
  std::optional<TranscriptionResult> stop(Track& track, runtime::Clock& clock = runtime::system_clock()) {
    // This has to come first: with the sink still held, finalising would wait for an upload whose
    // audio has no end.
    track.sink.reset();
    auto done = actor.spawn(finalize_realtime_track(std::move(*track.task), "mic", clock));
    // Longer than the 45 s after which finalising gives up by itself, so reaching this bound means
    // that giving up failed as well.
    if (done.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "finalisation did not end";
      std::abort();  // the task would outlive the fixture
    }
    return done.get();
  }

  // Meant for tests with a single failure. With none or several it returns their number in
  // brackets, which then shows up in the assertion message.
  std::string failure_line() {
    const auto lines = logs.matching("[meeting-actor] Realtime mic transcription failed, falling back: ");
    return lines.size() == 1 ? lines[0] : "(" + std::to_string(lines.size()) + " failure lines)";
  }

  // Members are destroyed in reverse order: the actor runtime goes first, while the service, the
  // transport and the stores still exist, and the log capture goes last.
  testing::LogCapture logs;
  testing::TempDir dir{"meeting-realtime"};
  fakes::TranscriptionService service;
  net::CurlTransport curl{fakes::TestCa::shared().ca_file()};
  auth_storage::TokenStore accounts{dir.path() / "auth-storage.json"};
  worker_token::WorkerTokenStore tokens{accounts, {}};
  const std::string jwt = testing::jwt_for("https://id.example", "account-1|session-1");
  // Computed from `jwt`, so it must stay declared after it.
  const std::string owner = owner_of(jwt);
  meeting_types::MeetingRecordingConfig config;
  std::pair<std::string, std::vector<std::string>> settings;
  testing::ActorRuntime actor;
};

TEST_F(MeetingUploadTest, frames_reach_the_service_while_the_meeting_records_and_the_transcript_comes_back) {
  auto track = start(48000);
  // 30 lists of 4800 samples, queued at the speed of a real recording, so that arrival times can
  // be compared with queueing times.
  const auto queued = feed(track, 3.0, 100ms);
  const auto fed = Steady::now();
  const auto transcript = stop(track);
  ASSERT_TRUE(transcript) << failure_line();
  EXPECT_EQ(transcript->text, "hello from the fake");

  const auto got = service.received(UploadKind::Stream);
  ASSERT_EQ(got.size(), 1u);
  const auto& up = got[0];
  EXPECT_EQ(up.parse_error, "");
  EXPECT_EQ(up.request.path(), "/v1/transcribe") << "posted to the service URL as it is";
  // Collected in the order sent, so the comparison also fails on an extra, missing or reordered
  // header. X-Prompt is not expected, as this start passes no prompt.
  std::vector<std::pair<std::string, std::string>> x_headers;
  for (const auto& [name, value] : up.request.headers)
    if (name.starts_with("X-")) x_headers.emplace_back(name, value);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"X-Streaming-Audio", "true"}, {"X-Streaming-Codec", "pcm_s16le"},
      {"X-Sample-Rate", "16000"},    {"X-Transcription-Settings", settings.first},
      {"X-Model", "zarn-2"},         {"X-Temperature", "0"},
      {"X-Language", "en"}};
  EXPECT_EQ(x_headers, expected);
  EXPECT_EQ(up.request.header("Authorization"), "Bearer " + std::string(kWorkerToken));
  EXPECT_EQ(up.request.header("Transfer-Encoding"), "chunked");

  // Three seconds at 48 kHz are 60 packets of 800 samples at 16 kHz (the flush may add one).
  ASSERT_GE(up.frames.size(), 60u);
  ASSERT_LE(up.frames.size(), 61u);
  // 800 samples of two bytes each. A packet added by the flush must have the full size too.
  for (const auto& f : up.frames) ASSERT_EQ(f.size(), 1600u);
  // Spread over the recording, not bunched at the stop: the first half's frames were in before the
  // feeding ended, and once the connection is up (the packets queued meanwhile go at once) each
  // frame arrives soon after its audio was queued. Packet k holds 50 ms, so list k / 2 completes it.
  ASSERT_EQ(up.frame_arrivals.size(), up.frames.size());
  // Frame 29 is the 30th, so its audio ends 1.5 s into a recording that takes about 3 s to feed.
  EXPECT_LT(up.frame_arrivals[29], fed);
  EXPECT_GT(up.frame_arrivals.back() - up.frame_arrivals.front(), 1000ms);
  // Time is measured from the list after the completing one: packet 40 is complete with list 20
  // and compared with list 21. The last packet checked, 57, gives index 29, the last of the 30
  // lists, so a higher bound would read past the end.
  for (std::size_t k = 40; k < 58; ++k)
    EXPECT_LT(up.frame_arrivals[k] - queued[k / 2 + 1], 500ms) << "packet " << k;

  // The packet count comes from what the service received, so both sides must agree. "hello from
  // the fake" has 19 characters.
  const auto complete = logs.matching(
      "[meeting-actor] Realtime meeting track complete: track=meeting-mic, "
      "session_id=unknown, packets=" +
      std::to_string(up.frames.size()) + ", chars=19, dropped_frames=0, dropped_ms=0");
  EXPECT_EQ(complete.size(), 1u);
}

TEST_F(MeetingUploadTest, the_prompt_is_sent_trimmed_and_a_blank_one_not_at_all) {
  struct Case {
    std::optional<std::string> prompt;
    std::optional<std::string> header;
  };
  // An ideographic space is white space to the prompt, though not to HTTP's own trimming.
  const Case cases[] = {{"\u3000 spoken words\t\u3000", "spoken words"},
                        {" \t\u3000 ", std::nullopt},
                        {std::nullopt, std::nullopt}};
  // The session id in this answer must appear in the completion line, where the default answer
  // leads to "unknown".
  service.answer_streams({.raw_body = R"({"text":"hi","metadata":{"realtime":{"sessionId":"rt-42"}}})"});
  for (const auto& c : cases) {
    auto track = start(16000, owner, c.prompt);
    // 3200 samples at 16 kHz, exactly the 4 packets expected in the log below.
    feed(track, 0.2);
    const auto transcript = stop(track);
    ASSERT_TRUE(transcript) << failure_line();
    EXPECT_EQ(transcript->text, "hi");
    // The service keeps earlier requests, so the last one belongs to this case. An empty optional
    // stands for an absent header, not for one with an empty value.
    EXPECT_EQ(service.received(UploadKind::Stream).back().request.header("X-Prompt"), c.header);
  }
  EXPECT_EQ(logs.matching("session_id=rt-42, packets=4, chars=2,").size(), 3u);
}

TEST_F(MeetingUploadTest, a_failed_answer_or_transfer_leaves_no_transcript_and_a_clear_error) {
  const std::string long_body = std::string(1000, 'x') + std::string(kBodyTail);
  struct Case {
    std::string name;
    TranscriptAnswer answer;
    fakes::BodyReading reading;
    std::vector<std::string> errors;  // the logged error starts with one of these
  };
  // The cases fail at different stages: the status, the parsing of the body, the answer on the
  // wire and the sending. The cut connection allows two errors, because either the request or the
  // side feeding its body may notice the loss first. Its limit is five frames of 1600 audio bytes
  // with 4 more bytes each.
  const std::vector<Case> cases{
      {"502",
       {.status = 502, .raw_body = long_body},
       {},
       {"Realtime meeting transcription API error 502 Bad Gateway: " + std::string(400, 'x')}},
      {"not a transcript",
       {.raw_body = "<html>" + long_body},
       {},
       {"Failed to parse realtime meeting transcription response: "}},
      {"garbage", {.fault = fakes::Fault::Garbage}, {}, {"Failed to send realtime request: "}},
      {"connection cut after five frames",
       {},
       {.cut_after_bytes = 5 * 1604},
       {"Failed to send realtime request: ", "[meeting-mic] Realtime body channel closed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are set in every round, so the fault of one case does not carry over into the next.
    service.answer_streams(c.answer);
    service.server().set_body_reading(c.reading);
    // The log grows over all cases, so the search for this case's failure starts here.
    const auto before = logs.lines().size();
    auto track = start(48000);
    feed(track, 1.0);
    EXPECT_FALSE(stop(track));
    const auto lines = logs.lines();
    const std::string marker = "[WARN] [meeting-actor] Realtime mic transcription failed, falling back: ";
    std::vector<std::string> failures;
    for (std::size_t i = before; i < lines.size(); ++i)
      if (auto at = lines[i].find(marker); at != std::string::npos)
        failures.push_back(lines[i].substr(at + marker.size()));
    ASSERT_EQ(failures.size(), 1u);
    bool matched = false;
    for (const auto& e : c.errors) matched = matched || failures[0].starts_with(e);
    EXPECT_TRUE(matched) << failures[0];
  }
  const auto parse = logs.matching("Failed to parse realtime meeting transcription response: ");
  ASSERT_EQ(parse.size(), 1u);
  // The 6 characters of the tag and 394 of the filler make up the 400 that are kept of the body.
  EXPECT_NE(parse[0].find("(body: <html>" + std::string(394, 'x') + ")"), std::string::npos) << parse[0];
}

TEST_F(MeetingUploadTest, one_dropped_frame_discards_the_transcript_the_service_sent) {
  auto stats = std::make_shared<MeetingTrackDropStats>(48000, runtime::system_clock());
  auto [sink, receiver] = open_meeting_track_queue(stats);
  // Runs once more than the queue has room for, with no upload reading yet, so exactly one frame
  // is dropped. Each frame is 2400 samples, 50 ms at 48 kHz.
  for (std::size_t i = 0; i <= kTrackQueueFrames; ++i)
    queue_meeting_frame(sink, tone(2400, 48000, i * 2400), "mic");
  ASSERT_EQ(stats->dropped_frames.load(), 1u);
  auto track = spawn(std::move(receiver), stats, owner);
  track.sink = std::move(sink);
  EXPECT_FALSE(stop(track));
  EXPECT_EQ(failure_line().substr(failure_line().find("falling back: ") + 14),
            "[meeting-mic] Realtime audio was incomplete; use the saved recording");
  const auto got = service.received(UploadKind::Stream);
  ASSERT_EQ(got.size(), 1u) << "the service was reached and answered";
  // Everything that was queued still arrived, so the transcript is refused for the counted drop
  // and not for a failed transfer.
  EXPECT_EQ(got[0].frames.size(), kTrackQueueFrames);
  EXPECT_TRUE(logs.matching("Realtime meeting track complete").empty());
}

TEST_F(MeetingUploadTest, a_service_that_never_answers_is_given_up_after_45_seconds_and_the_upload_aborted) {
  service.answer_streams({.fault = fakes::Fault::Stall});
  runtime::ManualClock clock;
  auto track = start(16000);
  feed(track, 0.5);
  // The steps of stop() are written out because it blocks until the end, and the clock has to be
  // moved in between.
  track.sink.reset();
  auto done = actor.spawn(finalize_realtime_track(std::move(*track.task), "mic", clock));
  ASSERT_TRUE(service.server().wait_for_requests(1, 10s)) << "the whole body reached the service";
  // The clock may move only once finalising sleeps on it; otherwise the 45 s could be counted from
  // the advanced time and the wait would not end. Polls for about 2 s.
  for (int i = 0; i < 200 && clock.sleepers() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(clock.sleepers(), 1u);

  clock.advance(44s);
  // An abort would end it within about a second (the request notices its stop that often).
  EXPECT_EQ(done.wait_for(2500ms), std::future_status::timeout) << "44 s are not enough";
  const auto bound = Steady::now();
  clock.advance(1s);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_LT(Steady::now() - bound, 3s) << "the abort does not wait for the service";
  EXPECT_FALSE(done.get());
  EXPECT_EQ(
      logs.matching("[WARN] [meeting-actor] Realtime mic transcription timed out during finalization").size(),
      1u);
  EXPECT_TRUE(logs.matching("transcription failed, falling back").empty()) << "what it yielded is discarded";
}

TEST_F(MeetingUploadTest, account_and_token_checks_end_the_upload_before_anything_is_sent) {
  const std::string other = testing::jwt_for("https://id.example", "account-2|session-9");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::optional<std::string> recording_owner;
    std::string error;
  };
  // Each case alters the restored state and names the error it must cause. In the fourth, the
  // signed-in account and the recording owner are both the other account, so the checks get as far
  // as the worker token, which still belongs to the first.
  const std::vector<Case> cases{
      {"signed out", [&] { testing::sign_out(accounts); }, owner, "Meeting realtime upload requires sign-in"},
      {"no owner recorded", [] {}, std::nullopt, "Meeting account changed before realtime upload"},
      {"another account signed in", [&] { testing::sign_in(accounts, other); }, owner,
       "Meeting account changed before realtime upload"},
      {"worker token of the earlier account", [&] { testing::sign_in(accounts, other); }, owner_of(other),
       "Worker token belongs to a different recording account"},
      {"no worker token", [&] { ASSERT_TRUE(tokens.set(std::nullopt, std::nullopt)); }, owner,
       "Meeting transcription requires a Worker token"},
      {"unreadable account token", [&] { testing::sign_in(accounts, "not-a-jwt"); }, owner,
       "Invalid account token format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `arrange` changes stores shared by all cases, so the valid state is put back first.
    testing::sign_in(accounts, jwt);
    ASSERT_TRUE(tokens.set(std::string(kWorkerToken), owner));
    c.arrange();
    // Compared as differences, because the log runs on and two cases share the same error text.
    const auto before = logs.matching("falling back").size();
    const auto before_this = logs.matching("falling back: " + c.error).size();
    auto track = start(16000, c.recording_owner);
    // stop() resets the track's own sink; this copy stands for a recorder that goes on queueing
    // afterwards.
    auto sink = *track.sink;
    feed(track, 0.1);
    EXPECT_FALSE(stop(track));
    EXPECT_EQ(logs.matching("falling back: " + c.error).size(), before_this + 1);
    EXPECT_EQ(logs.matching("falling back").size(), before + 1);
    // The recording goes on: later frames are dropped and counted, the disconnect warned once.
    for (int i = 0; i < 3; ++i) queue_meeting_frame(sink, tone(800, 16000), "mic");
    EXPECT_GE(track.stats->dropped_frames.load(), 3u);
    // One warning for each case so far: the first expects 1, the sixth 6.
    EXPECT_EQ(
        logs.matching("[meeting-actor] Realtime mic upload disconnected; local recording continues").size(),
        std::size_t(&c - cases.data() + 1));
  }
  EXPECT_TRUE(service.received().empty());
}

}  // namespace
}  // namespace zarn::meeting_realtime
