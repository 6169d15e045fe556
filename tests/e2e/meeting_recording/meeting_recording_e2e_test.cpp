// The real binary's meeting recording commands, driven through its command channel as the front
// end calls them: the meeting actor settles its start-up recovery, answers its state, refuses a
// start before sign-in; the stop, pause and resume find nothing recording. Signed in with a worker
// token on a private sound server, a meeting records, pauses, resumes and stops into persisted
// files and its live transcripts, and becomes one job; recorded in a workspace, that job is
// uploaded and reaches complete at the product API, its local audio and recovery folder gone.
// A meeting whose microphone is unplugged, or whose sound server is killed and started again,
// goes on recording: the tracks come back, the time away is silence, and nothing is lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "central_auth/identity.hpp"
#include "fakes/object_storage.hpp"
#include "fakes/product_api.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/transcription_service.hpp"
#include "support/control_client.hpp"
#include "support/desktop.hpp"
#include "support/jwt.hpp"
#include "support/ogg_opus_files.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// How a track that lost its device ends: heard again, or silent up to the stop.
enum class End { Heard, Silent };

class MeetingRecordingEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    app_.stop();
    desktop_.stop();
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
  }
  json call(const std::string& command, json args = json::object()) {
    auto reply = client_.call(command, std::move(args), 60s);
    EXPECT_TRUE(reply) << command << ": no reply";
    return reply ? *reply : json();
  }
  std::string refusal(const std::string& command, json args = json::object()) {
    json reply = call(command, std::move(args));
    EXPECT_EQ(reply["ok"], false) << command << ": " << reply.dump();
    return reply.value("error", std::string());
  }

  // The desktop and the application on it, with `extra` added to its environment.
  void launch(std::vector<std::string> extra = {}) {
    const auto failed =
        desktop_.start(fs::path(testing::TempDir()) / ("zarn-e2e-meeting-rec-" + std::to_string(getpid())));
    ASSERT_FALSE(failed) << *failed;
    base_ = desktop_.base();
    const fs::path control = base_ / "run" / "control.sock";
    std::vector<std::string> env = desktop_.env();
    env.push_back("ZARN_TEST_CONTROL_SOCKET=" + control.string());
    env.insert(env.end(), extra.begin(), extra.end());
    ASSERT_TRUE(app_.start({ZARN_BINARY, "--hidden"}, env));
    ASSERT_TRUE(client_.connect(control, 60s)) << "no command channel";
  }
  // Polls the recovery state until it settles; its last answer.
  json settled_recovery() {
    json recovery;
    for (int i = 0; i < 200; ++i) {
      recovery = call("get_meeting_recovery_state");
      if (recovery["value"] == "complete" || recovery["value"] == "failed") break;
      std::this_thread::sleep_for(50ms);
    }
    return recovery;
  }

  // The desktop and the application on the private sound server, its transcription service
  // `service`, then one tone played into the speakers while the microphone hears another, signed
  // in.
  void launch_on(zarn::test::PulseServer& sound, zarn::fakes::TranscriptionService& service,
                 zarn::e2e::Child& speaker, std::vector<std::string> extra = {}) {
    ASSERT_TRUE(sound.ready()) << sound.failure();
    extra.insert(extra.end(), {"PULSE_SERVER=" + sound.address(),
                               "ZARN_TEST_BUILTIN_TRANSCRIPTION_API_URL=" + service.url(),
                               "ZARN_TEST_CA_FILE=" + zarn::fakes::TestCa::shared().ca_file().string()});
    launch(std::move(extra));
    if (HasFatalFailure()) return;
    ASSERT_EQ(settled_recovery()["value"], "complete");
    ASSERT_TRUE(sound.play_into_speakers(speaker));
    sign_in();
  }
  // Signs in as an account with a worker token and listens for job announcements.
  void sign_in() {
    const std::string jwt = zarn::testing::jwt_for("https://issuer.example", "account-7|session-1");
    const auto owner = zarn::central_auth::jwt_owner_identity(jwt);
    ASSERT_TRUE(owner) << owner.error();
    ASSERT_EQ(call("auth_storage_set", {{"key", "__convexAuthJWT_zarndesktopauth"}, {"value", jwt}})["ok"],
              true);
    ASSERT_EQ(call("set_worker_token", {{"token", "worker-token-e2e"}, {"ownerIdentity", *owner}})["ok"],
              true);
    ASSERT_TRUE(client_.listen("meeting-job-changed"));
  }
  // The next "meeting-job-changed" payload within `bound`, or none.
  std::optional<json> next_job(std::chrono::milliseconds bound) {
    auto changed = client_.next_event("meeting-job-changed", bound);
    if (!changed) return std::nullopt;
    json job = *changed;
    if (job.is_string()) job = json::parse(job.get<std::string>());
    return job;
  }

  // Starts a meeting with `config`; its session identifier, empty when it did not start.
  std::string start_meeting(const json& config) {
    json started = call("start_meeting_recording", {{"config", config}});
    EXPECT_EQ(started["ok"], true) << started.dump();
    const json& value = started["value"];
    return value.is_object() ? value.value("sessionId", std::string()) : std::string();
  }
  void expect_nothing_lost(const json& result, bool mic_error, bool system_error, End mic_end);

  zarn::e2e::PrivateDesktop desktop_;
  fs::path base_;
  zarn::e2e::Child app_;
  zarn::testing::ControlClient client_;
};

TEST_F(MeetingRecordingEndToEnd, the_six_commands_answer_through_the_meeting_actor) {
  launch();
  if (HasFatalFailure()) return;

  // Nothing to recover: the recovery state settles as complete.
  const json recovery = settled_recovery();
  EXPECT_EQ(recovery["ok"], true) << recovery.dump();
  EXPECT_EQ(recovery["value"], "complete") << recovery.dump();

  json state = call("get_meeting_recording_state");
  ASSERT_EQ(state["ok"], true) << state.dump();
  EXPECT_EQ(state["value"], json::parse(R"({"phase":"idle","sessionId":null,"startedAtMs":null,)"
                                        R"("noteId":null,"title":null,"workspaceId":null})"));

  const json config = {{"title", "Weekly"}, {"ownerIdentity", "[\"x\",\"y\"]"}};
  EXPECT_EQ(refusal("start_meeting_recording", {{"config", config}}),
            "Sign in before starting a meeting recording");

  EXPECT_EQ(refusal("stop_meeting_recording", {{"expectedSessionId", "meet_1"}}),
            "No active meeting recording");
  EXPECT_EQ(refusal("stop_meeting_recording", {{"expectedSessionId", nullptr}}),
            "No active meeting recording");
  EXPECT_EQ(refusal("pause_meeting_recording"), "No active meeting recording to pause");
  EXPECT_EQ(refusal("resume_meeting_recording"), "No active meeting recording to resume");
  EXPECT_EQ(call("get_meeting_recording_state")["value"]["phase"], "idle");
}

// The decoded length of an Ogg Opus file in milliseconds, or -1 when it does not decode.
double decoded_ms(const std::string& path) {
  const auto decoded = zarn::test::decode_with_opusfile(path);
  if (!decoded.ok || decoded.channels <= 0) return -1;
  return static_cast<double>(decoded.pcm.size() / static_cast<std::size_t>(decoded.channels)) / 48.0;
}

// Whether the decoded track at `path` carries the tone `hz` in its first second, before whatever
// the meeting went through, and in its last second (or there is silence there).
void expect_heard_at_the_start(const std::string& path, double hz, End end) {
  const auto decoded = zarn::test::decode_with_opusfile(path);
  ASSERT_TRUE(decoded.ok && decoded.channels == 1) << path;
  const auto all = zarn::test::channel(decoded.pcm, 1, 0);
  ASSERT_GT(all.size(), 3u * 48000) << path;
  const std::span<const double> track(all);
  EXPECT_GT(zarn::test::tone_level(track.subspan(9600, 48000), hz, 48000), 0.1)
      << path << ": not at the start";
  const auto last = track.subspan(all.size() - 57600, 48000);
  if (end == End::Heard) {
    EXPECT_GT(zarn::test::tone_level(last, hz, 48000), 0.1) << path << ": not at the end";
  } else {
    EXPECT_LT(zarn::test::rms(last), 0.001) << path << ": no silence at the end";
  }
}

TEST_F(MeetingRecordingEndToEnd,
       a_meeting_records_pauses_resumes_and_stops_into_decodable_files_and_one_job) {
  zarn::test::PulseServer sound({}, 440.0);
  zarn::fakes::TranscriptionService service;
  zarn::e2e::Child speaker;
  launch_on(sound, service, speaker);
  if (HasFatalFailure()) return;

  const auto started_at = std::chrono::steady_clock::now();
  const std::string session_id = start_meeting({{"title", "Weekly"}});
  ASSERT_FALSE(session_id.empty());
  EXPECT_EQ(call("get_meeting_recording_state")["value"]["phase"], "recording");

  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(call("pause_meeting_recording")["ok"], true);
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(call("resume_meeting_recording")["ok"], true);
  std::this_thread::sleep_for(1500ms);
  // Audio went out while the meeting recorded, not only at the stop.
  const auto before_stop = std::chrono::steady_clock::now();

  json stopped = call("stop_meeting_recording", {{"expectedSessionId", session_id}});
  ASSERT_EQ(stopped["ok"], true) << stopped.dump();
  const json result = stopped["value"];
  EXPECT_EQ(result["meetingSessionId"], session_id);
  const double recorded_ms = result["durationMs"].get<double>();
  EXPECT_GT(recorded_ms, 2500) << result.dump();
  EXPECT_LT(recorded_ms, 4000) << "the pause is not in the duration: " << result.dump();

  for (const char* key : {"micAudioPath", "systemAudioPath"}) {
    const std::string path = result.value(key, std::string());
    ASSERT_TRUE(fs::exists(path)) << key << ": " << result.dump();
    const double ms = decoded_ms(path);
    EXPECT_NEAR(ms, recorded_ms, 400) << key << " decodes to the recorded time without the pause";
  }
  EXPECT_GT(result["micPeakLevel"].get<double>(), 0.05) << result.dump();
  EXPECT_GT(result["systemPeakLevel"].get<double>(), 0.05) << result.dump();
  for (const char* key : {"micTranscription", "systemTranscription"}) {
    ASSERT_TRUE(result[key].is_object()) << key << ": " << result.dump();
    EXPECT_EQ(result[key]["text"], "hello from the fake");
  }

  const auto streams = service.received(zarn::fakes::UploadKind::Stream);
  ASSERT_EQ(streams.size(), 2u);
  for (const auto& stream : streams) {
    ASSERT_FALSE(stream.frame_arrivals.empty());
    EXPECT_LT(stream.frame_arrivals.front(), before_stop) << "frames bunched at the stop";
    EXPECT_GT(stream.frame_arrivals.front(), started_at);
    // About the recorded time at 16 kHz: the paused stretch was not sent.
    EXPECT_NEAR(static_cast<double>(stream.sample_count) / 16.0, recorded_ms, 600);
  }

  auto changed = next_job(20s);
  ASSERT_TRUE(changed) << "no meeting-job-changed";
  const json& job = *changed;
  EXPECT_EQ(job["sessionId"], session_id) << job.dump();
  EXPECT_EQ(job["title"], "Weekly") << job.dump();
  EXPECT_EQ(job["micPath"], result["micAudioPath"]) << job.dump();
  EXPECT_EQ(job["systemPath"], result["systemAudioPath"]) << job.dump();
  EXPECT_EQ(call("get_meeting_recording_state")["value"]["phase"], "idle");
  // No workspace was chosen: the job waits for one, untried.
  EXPECT_EQ(job["state"], "waiting_workspace") << job.dump();
  EXPECT_EQ(job["attemptCount"], 0) << job.dump();
  EXPECT_FALSE(client_.next_event("meeting-job-changed", 2s)) << "the stop announced its job once";
}

TEST_F(MeetingRecordingEndToEnd,
       a_meeting_in_a_workspace_is_uploaded_and_reaches_complete_at_the_product_api) {
  zarn::test::PulseServer sound({}, 440.0);
  zarn::fakes::TranscriptionService service;
  zarn::fakes::ObjectStorage storage;
  zarn::fakes::FakeProductApi api;
  api.sign_uploads_at(storage);
  zarn::e2e::Child speaker;
  launch_on(sound, service, speaker, {"ZARN_TEST_BUILTIN_API_URL=" + api.base_url()});
  if (HasFatalFailure()) return;

  const std::string session_id = start_meeting({{"title", "Weekly"}, {"workspaceId", "ws-1"}});
  ASSERT_FALSE(session_id.empty());
  std::this_thread::sleep_for(2000ms);
  json stopped = call("stop_meeting_recording", {{"expectedSessionId", session_id}});
  ASSERT_EQ(stopped["ok"], true) << stopped.dump();
  const json result = stopped["value"];
  const double recorded_ms = result["durationMs"].get<double>();

  // The stop's pass takes the job through the upload to complete, announcing each stage.
  std::vector<std::string> states;
  json job;
  for (auto next = next_job(60s); next; next = next_job(60s)) {
    job = *next;
    EXPECT_EQ(job["sessionId"], session_id) << job.dump();
    states.push_back(job.value("state", std::string()));
    if (states.back() == "complete" && !job.value("processing", true)) break;
  }
  ASSERT_FALSE(states.empty()) << "no meeting-job-changed";
  EXPECT_EQ(states.front(), "persisted");
  EXPECT_EQ(states.back(), "complete") << job.dump();
  for (const char* stage : {"uploading", "attaching", "transcribing", "updating"})
    EXPECT_NE(std::find(states.begin(), states.end(), stage), states.end()) << stage;
  EXPECT_EQ(job["attemptCount"], 0) << job.dump();
  EXPECT_TRUE(job["stepError"].is_null()) << job.dump();

  // One record in the workspace, completed with the live transcripts.
  const auto records = api.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].workspace_id, "ws-1");
  EXPECT_EQ(json::parse(records[0].create_body)["meetingSessionId"], session_id);
  ASSERT_EQ(records[0].update_bodies.size(), 1u);
  const json update = json::parse(records[0].update_bodies[0]);
  EXPECT_EQ(update["status"], "SUCCESS") << update.dump();
  EXPECT_EQ(update["title"], "Weekly") << update.dump();
  EXPECT_EQ(update["micTranscript"], "hello from the fake") << update.dump();
  EXPECT_EQ(update["systemTranscript"], "hello from the fake") << update.dump();

  // Both tracks and the stereo archive reached the store whole: each stored object decodes to the
  // recorded time.
  const auto intents = api.intents();
  ASSERT_EQ(intents.size(), 3u);
  EXPECT_EQ(intents[0].filename, "meeting-system.opus");
  EXPECT_EQ(intents[1].filename, "meeting-mic.opus");
  for (const auto& intent : intents) {
    const auto stored = storage.object(intent.object_key);
    ASSERT_TRUE(stored) << intent.filename;
    const fs::path copy = base_ / ("stored-" + intent.filename);
    std::ofstream(copy, std::ios::binary) << *stored;
    EXPECT_NEAR(decoded_ms(copy.string()), recorded_ms, 400) << intent.filename;
  }

  // Done: the local audio and the recovery folder are gone.
  for (const char* key : {"micAudioPath", "systemAudioPath"}) {
    const std::string path = result.value(key, std::string());
    ASSERT_FALSE(path.empty()) << result.dump();
    EXPECT_FALSE(fs::exists(path)) << key << " " << path;
  }
  const fs::path recovery_root = base_ / "tmp" / "zarn" / "meeting-recovery";
  EXPECT_TRUE(fs::exists(recovery_root));
  EXPECT_FALSE(fs::exists(recovery_root / session_id));
}

// What a meeting that lost a device is expected to have kept: both tracks, each decoding to the
// recorded time and heard at the start (and at the end, but for a microphone that did not come
// back); both live transcripts; its error flags; one job.
void MeetingRecordingEndToEnd::expect_nothing_lost(const json& result, bool mic_error, bool system_error,
                                                   End mic_end) {
  const double recorded_ms = result["durationMs"].get<double>();
  EXPECT_GT(recorded_ms, 5000) << result.dump();
  struct Track {
    const char* key;
    double hz;
    End end;
  };
  for (const auto& [key, hz, end] :
       {Track{"micAudioPath", 440.0, mic_end}, Track{"systemAudioPath", 1000.0, End::Heard}}) {
    const std::string path = result.value(key, std::string());
    ASSERT_TRUE(fs::exists(path)) << key << ": " << result.dump();
    EXPECT_NEAR(decoded_ms(path), recorded_ms, 400) << key << " decodes to the recorded time";
    expect_heard_at_the_start(path, hz, end);
  }
  EXPECT_EQ(result["micStreamError"], mic_error) << result.dump();
  EXPECT_EQ(result["systemCaptureError"], system_error) << result.dump();
  for (const char* key : {"micTranscription", "systemTranscription"}) {
    ASSERT_TRUE(result[key].is_object()) << key << ": " << result.dump();
    EXPECT_EQ(result[key]["text"], "hello from the fake");
  }
  auto job = next_job(20s);
  ASSERT_TRUE(job) << "no meeting-job-changed";
  EXPECT_EQ((*job)["sessionId"], result["meetingSessionId"]) << job->dump();
  EXPECT_EQ((*job)["micPath"], result["micAudioPath"]) << job->dump();
  EXPECT_EQ((*job)["systemPath"], result["systemAudioPath"]) << job->dump();
}

// The meeting's microphone is unplugged 2 s into the meeting, which goes on: on the default
// microphone within 2 s when there is another one, else as silence up to the stop, a pause
// meanwhile left out.
struct Unplugged {
  const char* name;
  std::vector<zarn::test::VirtualMic> extra;  // beside the default "zmic"
  std::optional<std::string> device_id;       // of the meeting
  std::string unplugged;                      // the source that goes
  End end;
  bool paused_meanwhile = false;  // the meeting is paused and resumed while it is away
};

void PrintTo(const Unplugged& c, std::ostream* os) { *os << c.name; }

class MicrophoneUnplugged : public MeetingRecordingEndToEnd,
                            public ::testing::WithParamInterface<Unplugged> {};

TEST_P(MicrophoneUnplugged, the_meeting_goes_on_and_keeps_its_time) {
  const auto& c = GetParam();
  zarn::test::PulseServer sound(c.extra, 440.0);
  zarn::fakes::TranscriptionService service;
  zarn::e2e::Child speaker;
  launch_on(sound, service, speaker);
  if (HasFatalFailure()) return;

  json config = {{"title", "Weekly"}};
  if (c.device_id) config["deviceId"] = *c.device_id;
  const std::string session_id = start_meeting(config);
  ASSERT_FALSE(session_id.empty());
  std::this_thread::sleep_for(2000ms);
  const auto module = sound.module_of(c.unplugged);
  ASSERT_FALSE(module.empty());
  sound.unload(module);
  if (c.paused_meanwhile) {
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(call("pause_meeting_recording")["ok"], true);
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(call("resume_meeting_recording")["ok"], true);
    std::this_thread::sleep_for(2000ms);
  } else {
    std::this_thread::sleep_for(3500ms);
  }
  EXPECT_EQ(call("get_meeting_recording_state")["value"]["phase"], "recording");

  json stopped = call("stop_meeting_recording", {{"expectedSessionId", session_id}});
  ASSERT_EQ(stopped["ok"], true) << stopped.dump();
  expect_nothing_lost(stopped["value"], true, false, c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Microphones, MicrophoneUnplugged,
    ::testing::Values(
        Unplugged{
            "to_the_default", {{"zmic2", "Second Mic", 48000, 1}}, "Second Mic::0", "zmic2", End::Heard},
        Unplugged{"the_only_one", {}, std::nullopt, "zmic", End::Silent},
        Unplugged{"the_only_one_paused_meanwhile", {}, std::nullopt, "zmic", End::Silent, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The sound server is killed 2 s into the meeting and started again: both tracks come back.
TEST_F(MeetingRecordingEndToEnd, a_meeting_whose_sound_server_restarts_goes_on_recording_both_tracks) {
  zarn::test::PulseServer sound({}, 440.0);
  zarn::fakes::TranscriptionService service;
  zarn::e2e::Child speaker;
  launch_on(sound, service, speaker);
  if (HasFatalFailure()) return;

  const std::string session_id = start_meeting({{"title", "Weekly"}});
  ASSERT_FALSE(session_id.empty());
  std::this_thread::sleep_for(2000ms);
  ASSERT_TRUE(sound.restart()) << sound.failure();
  sound.start_feed(440, zarn::test::PulseServer::Wake::No);
  zarn::e2e::Child speaker_again;  // the first player went with the server
  ASSERT_TRUE(sound.play_into_speakers(speaker_again));
  std::this_thread::sleep_for(4000ms);
  EXPECT_EQ(call("get_meeting_recording_state")["value"]["phase"], "recording");

  json stopped = call("stop_meeting_recording", {{"expectedSessionId", session_id}});
  ASSERT_EQ(stopped["ok"], true) << stopped.dump();
  expect_nothing_lost(stopped["value"], true, true, End::Heard);
}

}  // namespace
