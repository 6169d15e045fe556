/*
 * Drives the audio commands as a page would: a call goes through the Dispatcher to the
 * AudioAssembly, and the answer is compared as "resolve:" or "reject:" text. Under the assembly
 * lies a simulated sound system with two microphones, which the fixture can still reach after
 * handing it over. The application state is attached last, and commands that depend on it refuse
 * before that. The tests then cover device choice, including its refusal during a meeting, the
 * level meter's events, and playback requests that could otherwise tie up the blocking pool.
 */
#include "lib/audio_wiring.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "base/runtime/runtime.hpp"
#include "platform/audio/simulated_audio_system.hpp"
#include "settings/settings.hpp"
#include "support/dispatch_fixture.hpp"
#include "support/fake_app.hpp"
#include "support/meeting_actor_stub.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// The audio commands through the dispatcher the pages use, on a simulated sound system.
class AudioWiringTest : public ::testing::Test {
 protected:
  // The assembly is given this store, so it is declared first and outlives it.
  zarn::settings::SettingsStore store_;

 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string, which
    // holds the real directory name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zarn-cfg-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The variable is pointed at a fresh directory before the assembly is built, which keeps
    // configuration written there apart from the user's own and from other tests.
    config_ = pattern;
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    auto sim = std::make_unique<audio::SimulatedAudioSystem>();
    // Taken before the move below; the simulation then belongs to the assembly, and the pointer is
    // valid until TearDown resets it.
    audio_ = sim.get();
    for (auto [key, name] : {std::pair{"builtin", "Built-in Mic"}, std::pair{"usb", "USB Mic"}}) {
      audio::SimulatedDevice d;
      d.key = key;
      d.name = name;
      d.config = {1, 16000, audio::SampleFormat::I16};
      // A constant quarter of full scale, which the level meter reports doubled, as 0.5.
      d.signal = [](std::uint64_t, unsigned) { return 0.25f; };
      audio_->add_device(d);
    }
    audio_->set_default_from_outside("builtin");
    assembly_ = std::make_unique<AudioAssembly>(std::move(sim), app_, store_, runtime::system_clock());
    auto registry = std::make_shared<CommandRegistry>();
    register_audio_commands(*registry, *assembly_);
    state::AppStateInit init;
    init.meeting_actor = meeting_;
    state_ = std::make_shared<AppState>(std::move(init));
    dispatcher_ = std::make_unique<Dispatcher>(registry, CommandContext{&app_, state_});
    // Before the state is attached the stateful commands refuse.
    EXPECT_EQ(call("get_audio_devices"), "reject:application state is not ready");
    // The dispatcher's context already carries the state, yet the call above was refused: the
    // assembly goes by what was attached to it here.
    assembly_->attach(state_);
  }
  // The dispatcher leads to commands bound to the assembly, so it goes first. The directory is
  // removed last, when neither can still use it.
  void TearDown() override {
    dispatcher_.reset();
    assembly_.reset();
    std::filesystem::remove_all(config_);
  }
  std::string call(std::string command, std::string payload = "{}") {
    return testing::call_for_text(*dispatcher_, std::move(command), std::move(payload));
  }

  std::filesystem::path config_;
  // The state's meeting actor; none unless a test sets one before SetUp.
  state::MeetingActorHandle meeting_;
  audio::SimulatedAudioSystem* audio_ = nullptr;
  testing::FakeApp app_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<AudioAssembly> assembly_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(AudioWiringTest, device_commands_answer_the_pages_in_their_json_forms) {
  EXPECT_EQ(call("get_audio_devices"),
            R"(resolve:[{"id":"Built-in Mic::0","name":"Built-in Mic","isDefault":true},)"
            R"({"id":"USB Mic::0","name":"USB Mic","isDefault":false}])");
  EXPECT_EQ(call("get_selected_audio_device_id"), "resolve:null");
  EXPECT_EQ(call("set_audio_device", R"({"deviceId":"USB Mic::0"})"), "resolve:null");
  EXPECT_EQ(call("get_selected_audio_device_id"), R"(resolve:"USB Mic::0")");
  // By now the state holds both microphones.
  EXPECT_EQ(state_->input_devices.get().size(), 2u);
  // A device that is gone is refused with the selection kept, and the message names both the
  // missing device and the one still in use.
  EXPECT_EQ(call("set_audio_device", R"({"deviceId":"Gone::0"})"),
            "reject:input device 'Gone::0' is unavailable; stayed on 'USB Mic::0'");
  // Choosing the USB microphone also made it the system's default input.
  EXPECT_TRUE(call("debug_mic_status")
                  .starts_with(R"(resolve:{"activeInputStreams":0,"defaultInputLabel":"USB Mic::0")"));
  EXPECT_EQ(call("bounce_default_input_device"), R"(resolve:"Built-in Mic::0")");
  EXPECT_EQ(call("force_release_microphone"), "resolve:null");
  EXPECT_EQ(call("play_recording_cue", R"({"cue":{"error":null}})"), "resolve:null");
  EXPECT_TRUE(audio_->calls().back().starts_with("play_clip ")) << audio_->calls().back();
  EXPECT_TRUE(call("play_recording_cue", R"({"cue":"stop"})")
                  .starts_with("reject:invalid args `cue` for command `play_recording_cue`"))
      << call("play_recording_cue", R"({"cue":"stop"})");
  // This count also shows that the refused "stop" cue played nothing.
  EXPECT_EQ(audio_->calls().size(), 4u);  // three default changes, then the one cue
}

// A meeting actor whose state answers as told.
class AnsweringMeetingActor final : public testing::MeetingActorStub {
 public:
  // The answer is copied out, so a test can change it between two calls, and the counter goes up
  // once for each time the actor is asked.
  boost::asio::awaitable<Result<meeting_types::MeetingRecordingState>> get_state() override {
    ++asked;
    co_return answer;
  }
  Result<meeting_types::MeetingRecordingState> answer = meeting_types::MeetingRecordingState{};
  // Atomic because the coroutine may run on another thread than the test that reads it.
  std::atomic<int> asked{0};
};

class AudioWiringMeetingTest : public AudioWiringTest {
 protected:
  // The constructor body runs after actor_ is initialised and before GoogleTest calls SetUp, which
  // is when meeting_ is copied into the state. Setting it in a test body would be too late.
  AudioWiringMeetingTest() { meeting_ = actor_; }
  std::shared_ptr<AnsweringMeetingActor> actor_ = std::make_shared<AnsweringMeetingActor>();
};

// The device change asks the state's meeting actor: any phase but idle refuses it; an actor that
// cannot answer lets it go ahead.
TEST_F(AudioWiringMeetingTest, a_device_change_is_refused_while_the_meeting_actor_is_not_idle) {
  using meeting_types::MeetingRecordingPhase;
  using meeting_types::MeetingRecordingState;
  constexpr const char* kRefused =
      "reject:Cannot change audio device while a meeting recording is in progress";
  struct Case {
    Result<MeetingRecordingState> answer;
    const char* device;
    const char* reply;
  };
  // The refusals come first, while nothing is selected. The idle row then selects the USB
  // microphone, and the failing actor's row picks the other one, so each accepted change is a real
  // one.
  const Case cases[] = {
      {MeetingRecordingState{.phase = MeetingRecordingPhase::Recording}, "USB Mic::0", kRefused},
      {MeetingRecordingState{.phase = MeetingRecordingPhase::Paused}, "USB Mic::0", kRefused},
      {MeetingRecordingState{.phase = MeetingRecordingPhase::Processing}, "USB Mic::0", kRefused},
      {MeetingRecordingState{.phase = MeetingRecordingPhase::Idle}, "USB Mic::0", "resolve:null"},
      {std::unexpected(std::string("Zarn is recovering a saved meeting. Please try again shortly.")),
       "Built-in Mic::0", "resolve:null"},
  };
  int asked = 0;
  for (const Case& c : cases) {
    actor_->answer = c.answer;
    const auto before = call("get_selected_audio_device_id");
    EXPECT_EQ(call("set_audio_device", std::string(R"({"deviceId":")") + c.device + R"("})"), c.reply);
    // The actor must be asked exactly once per change, in refused and accepted cases alike.
    EXPECT_EQ(actor_->asked.load(), ++asked);
    // A refusal must leave the selection as it was read just before the call.
    if (std::string_view(c.reply) == kRefused) EXPECT_EQ(call("get_selected_audio_device_id"), before);
  }
  EXPECT_EQ(call("get_selected_audio_device_id"), R"(resolve:"Built-in Mic::0")");
}

TEST_F(AudioWiringTest, the_level_meter_emits_to_every_window_and_refuses_while_blocked) {
  // The meter looks at the state's own block, so setting it here takes effect on an assembly that
  // is already running.
  state_->recording_block->set("startup", true);
  EXPECT_EQ(call("start_audio_level_monitor"), "reject:Recording is currently blocked");
  state_->recording_block->set("startup", false);
  EXPECT_EQ(call("start_audio_level_monitor"), "resolve:null");
  // Levels arrive from the stream in their own time, so the test waits up to a second for the
  // first one.
  for (int i = 0; i < 100 && app_.emitted().empty(); ++i) std::this_thread::sleep_for(10ms);
  auto emitted = app_.emitted();
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted[0].to, "*");
  EXPECT_EQ(emitted[0].event, "audio-level");
  EXPECT_EQ(emitted[0].payload.dump(), R"({"level":0.5})");
  EXPECT_EQ(call("stop_audio_level_monitor"), "resolve:null");
  // The meter is already stopped here, and a reset of an idle meter still resolves.
  EXPECT_EQ(call("force_reset_audio_level_monitor"), "resolve:null");
  EXPECT_EQ(audio_->open_stream_count(), 0u);
}

// A page asking to play FIFOs once took a blocking-pool thread for each until a writer came:
// twice the pool's size of them all answer, and the pool is free for the next call.
TEST_F(AudioWiringTest, playback_of_fifos_is_refused_at_once_and_never_holds_the_blocking_pool) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zarn-fifo-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path tmp = pattern;
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // Playback is limited to certain directories, one of them Zarn's below TMPDIR. The FIFO has to
  // lie there, or it would be refused for its place and not for its kind.
  std::filesystem::create_directories(tmp / "zarn");
  const auto fifo = tmp / "zarn" / "take.opus";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // If each call held a worker while waiting for a writer, the first half would fill the pool and
  // the second half would never start.
  const std::size_t calls = 2 * runtime::blocking_worker_count();
  std::vector<std::shared_ptr<testing::RecordingResponder>> answers;
  for (std::size_t i = 0; i < calls; ++i) {
    answers.push_back(std::make_shared<testing::RecordingResponder>());
    auto invoke = testing::make_call("prepare_audio_for_playback",
                                     testing::json_payload(R"({"audioPath":")" + fifo.string() + R"("})"),
                                     answers.back());
    // The calls are handed over without waiting for their answers, so they compete for the pool at
    // the same time.
    ASSERT_TRUE(dispatcher_->handle(invoke));
  }
  std::size_t refused = 0;
  // One deadline is shared by the whole batch, so many stuck calls cost 30 seconds in total and
  // not 30 each.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (auto& answer : answers) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed the remaining time is negative and is raised to zero, so later
    // answers are still looked at without waiting.
    const auto outcome = answer->wait(std::max(left, 0ms));
    // A call counts only when it has answered, with a rejection and with this exact text; a
    // timeout adds nothing.
    refused += outcome && !outcome->resolved &&
               outcome->text == "Failed to open playback audio file: not a regular file";
  }
  EXPECT_EQ(refused, calls);
  // A call still waiting gets writers until it is done, so nothing outlives the test.
  for (auto& answer : answers) {
    // Opening a FIFO for writing with O_NONBLOCK fails when no reader has it open, and closing the
    // resulting -1 does no harm. When a reader is waiting, the open succeeds and releases it, and
    // the close gives it end of file. Each call gets about 10 seconds of such attempts.
    for (int i = 0; i < 1000 && !answer->wait(0ms); ++i) {
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      std::this_thread::sleep_for(10ms);
    }
  }
  // An answer here shows that the pool still takes work after the batch, and that a regular file
  // outside the permitted directories is refused for its place.
  EXPECT_EQ(call("prepare_audio_for_playback", R"({"audioPath":"/etc/passwd"})"),
            "reject:Refusing to read audio file outside the Zarn temp or meeting-audio directories");
  ::unsetenv("TMPDIR");
  std::filesystem::remove_all(tmp);
}

}  // namespace
}  // namespace zarn
