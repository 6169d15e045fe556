/*
 * Runs the dictation commands by name and JSON payload through a dispatcher, with simulated
 * devices below and a fake worker at the far end. The fixture builds audio and accessibility
 * first, since dictation takes both, then an application state that can spawn a recording actor on
 * demand. A start hands the take to that actor and a stop brings back its text. Derived fixtures
 * change one ingredient before or while the base is built: the service, the meeting actor, a dead
 * recording actor or the temporary folders. Outcomes are read from reply text, log lines and the
 * fakes.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "fakes/realtime_worker.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/transcription_service.hpp"
#include "lib/dictation_command_wiring.hpp"
#include "platform/accessibility/simulated_accessibility.hpp"
#include "platform/audio/simulated_audio_system.hpp"
#include "platform/keystrokes/simulated_keystrokes.hpp"
#include "platform/pasteboard/simulated_pasteboard.hpp"
#include "platform/workspace/simulated_workspace.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/dispatch_fixture.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "support/meeting_actor_stub.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// A desktop with nothing in front; the takes' text goes to its clipboard.
DesktopLayers scripted_desktop(platform::pasteboard::SimulatedPasteboard*& pasteboard) {
  // The thread is made first because the simulated accessibility is built on it. The caller's
  // pasteboard pointer is taken before the board moves into the layers, which own it from then on,
  // so it is good for as long as they live.
  DesktopLayers layers;
  layers.thread = std::make_unique<platform::accessibility::AccessibilityThread>();
  layers.workspace = std::make_unique<platform::workspace::SimulatedWorkspace>();
  layers.api = std::make_unique<platform::accessibility::SimulatedAccessibility>(*layers.thread);
  layers.keystrokes = std::make_unique<platform::keystrokes::SimulatedKeystrokes>();
  auto board = std::make_unique<platform::pasteboard::SimulatedPasteboard>();
  pasteboard = board.get();
  layers.pasteboard = std::move(board);
  return layers;
}

// start_recording and stop_recording as the pages call them, on a simulated microphone and the
// fake realtime worker.
class DictationCommandsTest : public ::testing::Test {
 protected:
  // The one store of "settings.json" the code under test reads and writes through.
  zarn::settings::SettingsStore store_;

 protected:
  // The service is `worker_`'s unless `service_url` names another.
  explicit DictationCommandsTest(bool start_with_a_gone_actor = false,
                                 std::optional<std::string> service_url = {},
                                 state::MeetingActorHandle meeting_actor = nullptr)
      : start_with_a_gone_actor_(start_with_a_gone_actor) {
    ::setenv("XDG_CONFIG_HOME", config_dir_.path().c_str(), 1);
    config_.transcription_api_url = service_url.value_or(worker_.service_url());
    auto sim = std::make_unique<audio::SimulatedAudioSystem>();
    audio::SimulatedDevice mic;
    mic.key = "mic";
    mic.name = "Desk Mic";
    mic.config = {1, 24000, audio::SampleFormat::I16};
    // The signal ignores its arguments and stays constant, so what a take hears does not depend on
    // when it starts.
    mic.signal = [](std::uint64_t, unsigned) { return 0.25f; };
    sim->add_device(mic);
    sim->set_default_from_outside("mic");
    // Taken before ownership moves to audio_ on the next line, so that a test can still change the
    // device, for instance to make it fail on opening.
    audio_sim_ = sim.get();
    audio_ = std::make_unique<AudioAssembly>(std::move(sim), app_, store_, runtime::system_clock());
    accessibility_ = std::make_unique<AccessibilityAssembly>(scripted_desktop(pasteboard_), app_.loop, app_,
                                                             runtime::system_clock(), [] { return false; });
    dictation_ = std::make_unique<DictationAssembly>(config_, *audio_, *accessibility_, accounts_, tokens_,
                                                     store_, app_, http_, runtime::system_clock());
    auto registry = std::make_shared<CommandRegistry>();
    register_dictation_commands(*registry, *dictation_);
    state::AppStateInit init;
    // Makes the first actor below and is kept in the state for respawning one later. It reaches
    // dictation_ through `this`, so the state has to go before dictation_ does. The flag handed in
    // for the first actor is the state's own, which is how both see whether a take is running.
    init.spawn_recording_actor = [this](std::shared_ptr<std::atomic<bool>> flag) {
      return dictation_->spawn(std::move(flag));
    };
    init.meeting_actor = std::move(meeting_actor);
    // A handle around an empty ActorHandle acts as an actor that has ended: calls through it fail
    // with "Actor not running". Either way the handle must be set before init is moved into the
    // state.
    init.recording_actor = start_with_a_gone_actor_ ? std::make_shared<dictation::RecordingActorHandle>(
                                                          runtime::ActorHandle<dictation::RecordingCommand>{})
                                                    : init.spawn_recording_actor(init.recording_flag);
    state_ = std::make_shared<AppState>(std::move(init));
    dispatcher_ = std::make_unique<Dispatcher>(registry, CommandContext{&app_, state_});
    // Start-up's own block, which background initialisation lifts.
    state_->recording_block->set("startup", false);
  }
  ~DictationCommandsTest() override {
    // The dispatcher's context holds state_ too, so both must be released before the actor's
    // handle can go. The pause then lets the actor finish before the members it works with are
    // destroyed.
    dispatcher_.reset();
    state_.reset();
    std::this_thread::sleep_for(100ms);  // the actor thread ends after its last handle
  }

  // Returns the reply as one string: "resolve:" followed by the JSON value, or "reject:" followed
  // by the message.
  std::string call(std::string command, std::string payload = "{}") {
    return testing::call_for_text(*dispatcher_, std::move(command), std::move(payload));
  }

  const bool start_with_a_gone_actor_;
  zarn::testing::TempDir config_dir_;
  fakes::RealtimeWorker worker_;
  config::Config config_;
  testing::FakeApp app_;
  // The file lies in this fixture's own folder, and GoogleTest builds a new fixture for each test,
  // so no stored account carries over.
  auth_storage::TokenStore accounts_{config_dir_.path() / "auth.json"};
  worker_token::WorkerTokenStore tokens_{accounts_, {}};
  audio::SimulatedAudioSystem* audio_sim_ = nullptr;
  std::unique_ptr<AudioAssembly> audio_;
  platform::pasteboard::SimulatedPasteboard* pasteboard_ = nullptr;
  std::unique_ptr<AccessibilityAssembly> accessibility_;
  net::CurlTransport http_{fakes::TestCa::shared().ca_file()};
  // Built from members declared above it. They are destroyed in reverse order, so what it was
  // built from outlives it.
  std::unique_ptr<DictationAssembly> dictation_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(DictationCommandsTest, a_take_started_and_stopped_answers_the_worker_text_as_a_streaming_result) {
  ASSERT_EQ(call("start_recording", R"({"options":{"autoPaste":false}})"), "resolve:null");
  EXPECT_TRUE(state_->recording_flag->load());
  std::this_thread::sleep_for(300ms);
  const auto stopped = call("stop_recording");
  ASSERT_TRUE(stopped.starts_with("resolve:")) << stopped;
  // Skips the eight characters of "resolve:" to leave the JSON.
  const auto result = nlohmann::json::parse(stopped.substr(8));
  const auto sessions = worker_.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  // How many frames arrive depends on timing, so the expected text is worked out from the worker's
  // own count: 6 frames would give heard_text the arguments 6 and 7200.
  EXPECT_EQ(result["text"], fakes::RealtimeWorker::heard_text(sessions[0].frames, sessions[0].frames * 1200));
  // Without auto-paste the text waits on the clipboard.
  EXPECT_EQ(pasteboard_->content(), platform::pasteboard::Content(result["text"].get<std::string>()));
  EXPECT_TRUE(result["audioPath"].is_null());
  ASSERT_TRUE(result["audioSaveId"].is_string());
  // The stop does not wait for the audio file. It answers a null path and a save id, and this
  // second command resolves to a JSON string once given that id.
  const auto saved = call("wait_for_deferred_recording_audio",
                          R"({"audioSaveId":")" + result["audioSaveId"].get<std::string>() + R"("})");
  EXPECT_TRUE(saved.starts_with("resolve:\"")) << saved;
  EXPECT_EQ(call("stop_recording"), "reject:[E002] No active recording session");
}

// The fake transcription service over TLS, with its realtime worker mounted on it; the realtime
// sockets trust the test authority as the end-to-end runs' do.
struct HttpsTranscriptionService {
  // This base is constructed ahead of the fixture, so the variable is in place before the fixture
  // builds its assemblies.
  HttpsTranscriptionService() { ::setenv("ZARN_TEST_CA_FILE", fakes::TestCa::shared().ca_file().c_str(), 1); }
  ~HttpsTranscriptionService() { ::unsetenv("ZARN_TEST_CA_FILE"); }
  fakes::TranscriptionService service;
};

class FileFallbackTest : private HttpsTranscriptionService, public DictationCommandsTest {
 protected:
  // Bases are built in the order they are listed, so `service` already exists and can give its URL
  // when the fixture's constructor runs.
  FileFallbackTest() : DictationCommandsTest(false, service.url()) {}
  // The private base hides `service` from the test classes derived from this one; this reference
  // lets them reach it.
  fakes::TranscriptionService& service_ = service;
};

TEST_F(FileFallbackTest, a_take_the_worker_drops_is_transcribed_from_its_file_over_the_product_transport) {
  // The worker's connection breaks, yet the stop below still resolves. Its text comes from a
  // single multipart upload, and the one realtime session shows that the worker was not tried a
  // second time.
  service_.realtime().set_default_script({.ending = fakes::WorkerEnding::DropTcp});
  ASSERT_EQ(call("start_recording", R"({"options":{"autoPaste":false}})"), "resolve:null");
  std::this_thread::sleep_for(300ms);
  const auto stopped = call("stop_recording");
  ASSERT_TRUE(stopped.starts_with("resolve:")) << stopped;
  EXPECT_EQ(nlohmann::json::parse(stopped.substr(8))["text"], "hello from the fake");
  EXPECT_EQ(service_.received(fakes::UploadKind::Multipart).size(), 1u);
  EXPECT_EQ(service_.realtime().sessions().size(), 1u);
}

TEST_F(DictationCommandsTest, refusals_come_before_the_actor_and_a_failed_start_is_announced) {
  EXPECT_TRUE(call("start_recording", "{\"options\":{}}").starts_with("reject:")) << "missing autoPaste";
  state_->recording_block->set("test", true);
  EXPECT_EQ(call("start_recording", R"({"options":{"autoPaste":true}})"),
            "reject:Recording is currently blocked");
  // Left in place, this block would refuse the next start too, and the device error would not be
  // reached.
  state_->recording_block->set("test", false);

  audio_sim_->edit_device("mic",
                          [](audio::SimulatedDevice& d) { d.open_error = audio::AudioError{-1, "busy"}; });
  EXPECT_TRUE(call("start_recording", R"({"options":{"autoPaste":true}})").starts_with("reject:"));
  bool announced = false;
  // Other events may have been emitted as well, so the whole list is searched for a
  // "recording-state" of false.
  for (const auto& e : app_.emitted())
    if (e.event == "recording-state" && e.payload == nlohmann::json(false)) announced = true;
  EXPECT_TRUE(announced);
  // None of the three refused starts got as far as connecting to the worker.
  EXPECT_EQ(worker_.connection_count(), 0u);
}

TEST_F(DictationCommandsTest,
       a_start_while_another_is_handled_is_ignored_and_a_stop_lets_the_next_one_through) {
  testing::LogCapture logs;
  // Set by hand to stand in for a start that is still being handled.
  state_->start_in_progress.store(true);
  // An ignored start resolves to null just like one that begins a take, so the log line and the
  // recording flag have to tell them apart.
  EXPECT_EQ(call("start_recording", R"({"options":{"autoPaste":false}})"), "resolve:null");
  EXPECT_EQ(logs.matching("[zarn] start_recording ignored: start already in progress").size(), 1u);
  EXPECT_FALSE(state_->recording_flag->load());
  // The ignored start must leave the flag alone, as it belongs to the start that is still in
  // progress.
  EXPECT_TRUE(state_->start_in_progress.load());
  // The stop clears the flag when it begins, even with no take to stop.
  EXPECT_EQ(call("stop_recording"), "reject:[E002] No active recording session");
  EXPECT_FALSE(state_->start_in_progress.load());
  EXPECT_EQ(logs.matching("[recording] Failed to stop: [E002] No active recording session").size(), 1u);
  // Having no take to stop is an ordinary refusal from a live actor, so no new actor is spawned
  // for it.
  EXPECT_TRUE(logs.matching("Respawning").empty());

  // The options show up in the start's log line: "de" as lang=de, one snippet as snippets=1, both
  // hints by name, and corrections=0 because none were passed.
  ASSERT_EQ(call("start_recording",
                 R"({"options":{"autoPaste":false,"language":"de","dictionaryHints":["Zarn","Opus"],)"
                 R"("snippets":[{"text":"sig","expansion":"Best"}]}})"),
            "resolve:null");
  EXPECT_FALSE(state_->start_in_progress.load());
  // This fixture has no meeting actor. The failed read is logged and counts as no active meeting,
  // and the start goes on.
  EXPECT_EQ(
      logs.matching("[recording] Failed to read meeting recording state before quick start: Meeting actor "
                    "not running")
          .size(),
      1u);
  EXPECT_EQ(
      logs.matching("[recording] Starting: mode=online, lang=de, snippets=1, hints=[\"Zarn\", \"Opus\"], "
                    "corrections=0, meeting_active=false")
          .size(),
      1u);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(call("stop_recording").starts_with("resolve:"));
}

// A meeting actor whose phase answers as told.
class PhaseMeetingActor final : public testing::MeetingActorStub {
 public:
  // Counts the questions, so a test can tell that the phase was really asked for and not assumed.
  boost::asio::awaitable<Result<meeting_types::MeetingRecordingState>> get_state() override {
    ++asked;
    co_return meeting_types::MeetingRecordingState{.phase = phase.load()};
  }
  std::atomic<meeting_types::MeetingRecordingPhase> phase{meeting_types::MeetingRecordingPhase::Idle};
  std::atomic<int> asked{0};
};

class MeetingDictationTest : public DictationCommandsTest {
 protected:
  // The base takes the meeting actor in its constructor, before a member of this class could
  // exist. A static one is ready by then, since SetUpTestSuite runs before the suite's first
  // fixture is built.
  MeetingDictationTest() : DictationCommandsTest(false, std::nullopt, meeting_) {}
  // Made before the fixture that keeps it in the state.
  static inline std::shared_ptr<PhaseMeetingActor> meeting_;
  static void SetUpTestSuite() { meeting_ = std::make_shared<PhaseMeetingActor>(); }
  static void TearDownTestSuite() { meeting_.reset(); }
};

// The start asks the state's meeting actor: a meeting that records or is paused makes the take
// one during a meeting; idle or processing does not.
TEST_F(MeetingDictationTest, the_start_takes_the_meeting_state_from_the_meeting_actor) {
  using P = meeting_types::MeetingRecordingPhase;
  const std::pair<P, const char*> cases[] = {
      {P::Paused, "meeting_active=true"},
      {P::Recording, "meeting_active=true"},
      {P::Processing, "meeting_active=false"},
      {P::Idle, "meeting_active=false"},
  };
  // The actor lives as long as the suite, so counting begins from its present value instead of 0.
  int asked = meeting_->asked.load();
  for (const auto& [phase, logged] : cases) {
    // A new capture for each case, so the count of one below covers this start alone.
    testing::LogCapture logs;
    meeting_->phase = phase;
    ASSERT_EQ(call("start_recording", R"({"options":{"autoPaste":false}})"), "resolve:null");
    // Exactly one question per start: if the count began at 0, the four cases leave it at 1, 2, 3
    // and 4.
    EXPECT_EQ(meeting_->asked.load(), ++asked);
    EXPECT_EQ(logs.matching(logged).size(), 1u) << logged;
    EXPECT_TRUE(logs.matching("Failed to read meeting recording state").empty());
    std::this_thread::sleep_for(100ms);
    // The take has to end here, or the next case would start while it is still running.
    EXPECT_TRUE(call("stop_recording").starts_with("resolve:"));
  }
}

class GoneActorTest : public DictationCommandsTest {
 protected:
  GoneActorTest() : DictationCommandsTest(true) {}
};

TEST_F(GoneActorTest, a_start_respawns_the_actor_once_and_takes_on_the_new_one) {
  testing::LogCapture logs;
  // The first attempt fails on the dead handle, an actor is spawned and the same call tries again,
  // so the caller sees plain success. The single log lines show that one respawn was enough.
  ASSERT_EQ(call("start_recording", R"({"options":{"autoPaste":false}})"), "resolve:null");
  EXPECT_TRUE(state_->recording_flag->load());
  EXPECT_EQ(
      logs.matching("[recording] Recording actor unavailable while starting (Actor not running). Respawning "
                    "and retrying.")
          .size(),
      1u);
  EXPECT_EQ(
      logs.matching("[recording] Recording actor respawned (reason=Actor not running, path=start)").size(),
      1u);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(call("stop_recording").starts_with("resolve:"));
}

TEST_F(GoneActorTest, a_stop_reports_the_gone_actor_and_leaves_a_new_one_for_the_next_take) {
  testing::LogCapture logs;
  // Unlike a start, a stop is not tried again after the respawn, since a new actor has no take to
  // stop. The caller gets the original error, not the E002 refusal a live actor gives.
  EXPECT_EQ(call("stop_recording"), "reject:Actor not running");
  EXPECT_EQ(
      logs.matching(
              "[recording] Recording actor unavailable while stopping (Actor not running). Respawning for "
              "next session.")
          .size(),
      1u);
  EXPECT_EQ(
      logs.matching("[recording] Recording actor respawned (reason=Actor not running, path=stop)").size(),
      1u);
  EXPECT_EQ(logs.matching("[recording] Failed to stop: Actor not running").size(), 1u);
  ASSERT_EQ(call("start_recording", R"({"options":{"autoPaste":false}})"), "resolve:null");
  // The capture covers both calls, so this shows that the start found the actor left by the stop
  // and had no need to respawn.
  EXPECT_TRUE(logs.matching("while starting").empty());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(call("stop_recording").starts_with("resolve:"));
}

// A temporary root where another local user planted "zarn" as a link to a folder of theirs.
struct PlantedTempRoot {
  // `root` and `cache` are members and so are created before this body runs, while the old TMPDIR
  // still applies.
  PlantedTempRoot() {
    for (const char* name : {"TMPDIR", "XDG_CACHE_HOME"}) {
      // The value is copied into a string at once, because a later setenv may invalidate the
      // pointer getenv returned.
      if (const char* old = std::getenv(name)) saved.emplace_back(name, old);
    }
    std::filesystem::create_directory(root.path() / "theirs");
    std::filesystem::create_directory_symlink(root.path() / "theirs", root.path() / "zarn");
    ::setenv("TMPDIR", root.path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  }
  // Both variables are unset first and then just the saved ones put back, so one that was absent
  // before is absent again.
  ~PlantedTempRoot() {
    ::unsetenv("TMPDIR");
    ::unsetenv("XDG_CACHE_HOME");
    for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
  }
  zarn::testing::TempDir root;
  zarn::testing::TempDir cache;
  std::vector<std::pair<std::string, std::string>> saved;
};

// The planted root is the first base, so TMPDIR already points to it when the fixture's members
// are made, and it is restored after they are gone.
class PlantedTempTest : public PlantedTempRoot, public DictationCommandsTest {};

TEST_F(PlantedTempTest,
       a_planted_folder_is_passed_over_for_the_private_one_and_nothing_goes_to_the_shared_root) {
  ASSERT_EQ(call("start_recording", R"({"options":{"autoPaste":false}})"), "resolve:null");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(call("stop_recording").starts_with("resolve:"));
  std::vector<std::string> names;
  // Besides the fixture's own folders, only what was planted.
  for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
    if (!entry.path().filename().string().starts_with("zarn-test-")) names.push_back(entry.path().filename());
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"theirs", "zarn"}));
  // "zarn" links to this folder, so a file written through the link would turn up here.
  EXPECT_TRUE(std::filesystem::is_empty(root.path() / "theirs"));
  EXPECT_TRUE(std::filesystem::is_directory(cache.path() / "ai.zarn.desktop" / "tmp" / "zarn"));
}

TEST_F(DictationCommandsTest, a_stop_resets_the_level_meter_even_without_a_take) {
  audio_->attach(state_);
  auto& level = audio_->stateful()->level;
  ASSERT_TRUE(level.start().has_value());
  // Two starts and one stop tell a reset from a release: dropping one reference would leave 1,
  // while the stop must leave 0, even though it is rejected.
  ASSERT_TRUE(level.start().has_value());
  EXPECT_EQ(level.refcount(), 2u);
  EXPECT_EQ(call("stop_recording"), "reject:[E002] No active recording session");
  EXPECT_EQ(level.refcount(), 0u);
}

TEST_F(DictationCommandsTest, a_take_that_falls_back_to_another_microphone_keeps_it_as_the_selected_one) {
  audio_->attach(state_);
  // Nothing is selected at first, so the device found after the take must have been put there by
  // the take itself.
  ASSERT_FALSE(state_->selected_input_device.get().has_value());
  ASSERT_EQ(call("start_recording", R"({"options":{"autoPaste":false}})"), "resolve:null");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(call("stop_recording").starts_with("resolve:"));
  const auto selected = state_->selected_input_device.get();
  ASSERT_TRUE(selected.has_value());
  auto settings = store_.load();
  ASSERT_TRUE(settings.has_value());
  // The choice must be in the saved settings as well as in the state, or the two would disagree
  // after a reload.
  EXPECT_EQ(settings->selected_device_id, selected);
}

TEST_F(DictationCommandsTest, the_front_end_sets_and_clears_only_its_own_block_reasons) {
  testing::LogCapture logs;
  EXPECT_EQ(call("get_recording_blocked"), "resolve:false");
  // Reasons must match exactly, so a different case, a leading space and an empty string are
  // refused. "startup" is a reason in real use, but it belongs to the back end and is refused here
  // too.
  for (const std::string reason : {"startup", "Shortcut-Capture", " shortcut-capture", ""}) {
    SCOPED_TRACE(reason);
    EXPECT_EQ(call("set_recording_blocked", R"({"reason":")" + reason + R"(","blocked":true})"),
              "reject:Unknown recording block reason '" + reason + "'");
    EXPECT_EQ(logs.matching("[recording-block] refusing unknown block reason '" + reason +
                            "'; known reasons are [\"external-blockers\", \"shortcut-capture\"]")
                  .size(),
              1u);
  }
  EXPECT_EQ(call("get_recording_blocked"), "resolve:false");
  // Leaving out `blocked` is an error; it does not count as true or false.
  EXPECT_TRUE(call("set_recording_blocked", R"({"reason":"shortcut-capture"})").starts_with("reject:"));

  EXPECT_EQ(call("set_recording_blocked", R"({"reason":"shortcut-capture","blocked":true})"), "resolve:null");
  const auto began = state_->recording_block->blocked_for();
  ASSERT_TRUE(began.has_value());
  // Adding a reason twice succeeds but changes nothing, so its "added" line is expected once
  // below.
  EXPECT_EQ(call("set_recording_blocked", R"({"reason":"shortcut-capture","blocked":true})"), "resolve:null");
  EXPECT_EQ(call("set_recording_blocked", R"({"reason":"external-blockers","blocked":true})"),
            "resolve:null");
  // blocked_for() gives the time since the block began. Had the repeated or the second reason
  // restarted it, the value could have dropped below the earlier reading.
  EXPECT_GE(*state_->recording_block->blocked_for(), *began);  // the block's start did not move
  EXPECT_EQ(call("get_recording_blocked"), "resolve:true");
  EXPECT_EQ(call("start_recording", R"({"options":{"autoPaste":true}})"),
            "reject:Recording is currently blocked");
  EXPECT_EQ(
      logs.matching(
              "[recording-block] added 'shortcut-capture' -> blocked=true reasons={\"shortcut-capture\"}")
          .size(),
      1u);
  // The reasons are listed in sorted order, so "external-blockers" comes first although it was
  // added second.
  EXPECT_EQ(logs.matching("[recording-block] added 'external-blockers' -> blocked=true "
                          "reasons={\"external-blockers\", \"shortcut-capture\"}")
                .size(),
            1u);

  // The back end's own reason stays through the reset.
  state_->recording_block->set("startup", true);
  EXPECT_EQ(call("reset_renderer_recording_blocks"), "resolve:null");
  EXPECT_EQ(state_->recording_block->reasons(), std::vector<std::string>{"startup"});
  EXPECT_EQ(call("get_recording_blocked"), "resolve:true");
  state_->recording_block->set("startup", false);
  // The constructor also lifted "startup", but before this capture existed, so one line is
  // expected.
  EXPECT_EQ(logs.matching("[recording-block] removed 'startup' -> blocked=false reasons={}").size(), 1u);
  EXPECT_FALSE(state_->recording_block->blocked_for().has_value());
  // Removing a reason that is no longer there resolves as usual and logs nothing.
  EXPECT_EQ(call("set_recording_blocked", R"({"reason":"external-blockers","blocked":false})"),
            "resolve:null");
  EXPECT_EQ(logs.matching("removed 'external-blockers'").size(), 1u);  // only the reset's removal
}

}  // namespace
}  // namespace zarn
