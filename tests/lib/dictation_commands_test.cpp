#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "fakes/realtime_worker.hpp"
#include "lib/dictation_command_wiring.hpp"
#include "platform/accessibility/simulated_accessibility.hpp"
#include "platform/audio/simulated_audio_system.hpp"
#include "platform/keystrokes/simulated_keystrokes.hpp"
#include "platform/pasteboard/simulated_pasteboard.hpp"
#include "platform/workspace/simulated_workspace.hpp"
#include "state/app_state.hpp"
#include "support/dispatch_fixture.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// A desktop with nothing in front; the takes' text goes to its clipboard.
DesktopLayers scripted_desktop(platform::pasteboard::SimulatedPasteboard*& pasteboard) {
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
  DictationCommandsTest() {
    ::setenv("XDG_CONFIG_HOME", config_dir_.path().c_str(), 1);
    config_.transcription_api_url = worker_.service_url();
    auto sim = std::make_unique<audio::SimulatedAudioSystem>();
    audio::SimulatedDevice mic;
    mic.key = "mic";
    mic.name = "Desk Mic";
    mic.config = {1, 24000, audio::SampleFormat::I16};
    mic.signal = [](std::uint64_t, unsigned) { return 0.25f; };
    sim->add_device(mic);
    sim->set_default_from_outside("mic");
    audio_sim_ = sim.get();
    audio_ = std::make_unique<AudioAssembly>(std::move(sim), app_, runtime::system_clock());
    accessibility_ = std::make_unique<AccessibilityAssembly>(scripted_desktop(pasteboard_), app_.loop, app_,
                                                             runtime::system_clock());
    dictation_ = std::make_unique<DictationAssembly>(config_, *audio_, *accessibility_, accounts_, tokens_,
                                                     app_, runtime::system_clock());
    auto registry = std::make_shared<CommandRegistry>();
    register_dictation_commands(*registry, *dictation_);
    state::AppStateInit init;
    init.spawn_recording_actor = [this](std::shared_ptr<std::atomic<bool>> flag) {
      return dictation_->spawn(std::move(flag));
    };
    init.recording_actor = init.spawn_recording_actor(init.recording_flag);
    state_ = std::make_shared<AppState>(std::move(init));
    dispatcher_ = std::make_unique<Dispatcher>(registry, CommandContext{&app_, state_});
    // Start-up's own block, which background initialisation lifts.
    state_->recording_block->set("startup", false);
  }
  ~DictationCommandsTest() override {
    dispatcher_.reset();
    state_.reset();
    std::this_thread::sleep_for(100ms);  // the actor thread ends after its last handle
  }

  std::string call(std::string command, std::string payload = "{}") {
    return testing::call_for_text(*dispatcher_, std::move(command), std::move(payload));
  }

  zarn::testing::TempDir config_dir_;
  fakes::RealtimeWorker worker_;
  config::Config config_;
  testing::FakeApp app_;
  auth_storage::TokenStore accounts_{config_dir_.path() / "auth.json"};
  worker_token::WorkerTokenStore tokens_{accounts_, {}};
  audio::SimulatedAudioSystem* audio_sim_ = nullptr;
  std::unique_ptr<AudioAssembly> audio_;
  platform::pasteboard::SimulatedPasteboard* pasteboard_ = nullptr;
  std::unique_ptr<AccessibilityAssembly> accessibility_;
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
  const auto result = nlohmann::json::parse(stopped.substr(8));
  const auto sessions = worker_.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(result["text"], fakes::RealtimeWorker::heard_text(sessions[0].frames, sessions[0].frames * 1200));
  // Without auto-paste the text waits on the clipboard.
  EXPECT_EQ(pasteboard_->content(), platform::pasteboard::Content(result["text"].get<std::string>()));
  EXPECT_TRUE(result["audioPath"].is_null());
  ASSERT_TRUE(result["audioSaveId"].is_string());
  const auto saved = call("wait_for_deferred_recording_audio",
                          R"({"audioSaveId":")" + result["audioSaveId"].get<std::string>() + R"("})");
  EXPECT_TRUE(saved.starts_with("resolve:\"")) << saved;
  EXPECT_EQ(call("stop_recording"), "reject:[E002] No active recording session");
}

TEST_F(DictationCommandsTest, refusals_come_before_the_actor_and_a_failed_start_is_announced) {
  EXPECT_TRUE(call("start_recording", "{\"options\":{}}").starts_with("reject:")) << "missing autoPaste";
  state_->recording_block->set("test", true);
  EXPECT_EQ(call("start_recording", R"({"options":{"autoPaste":true}})"),
            "reject:Recording is currently blocked");
  state_->recording_block->set("test", false);

  audio_sim_->edit_device("mic",
                          [](audio::SimulatedDevice& d) { d.open_error = audio::AudioError{-1, "busy"}; });
  EXPECT_TRUE(call("start_recording", R"({"options":{"autoPaste":true}})").starts_with("reject:"));
  bool announced = false;
  for (const auto& e : app_.emitted())
    if (e.event == "recording-state" && e.payload == nlohmann::json(false)) announced = true;
  EXPECT_TRUE(announced);
  EXPECT_EQ(worker_.connection_count(), 0u);
}

}  // namespace
}  // namespace zarn
