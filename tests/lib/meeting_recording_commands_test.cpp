// The six meeting recording commands as a page calls them, through the state's meeting actor: the
// real actor over a capture that refuses every start, and a scripted actor for the stop's runner
// pass.

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>

#include "auth_storage/auth_storage.hpp"
#include "base/runtime/runtime.hpp"
#include "lib/meeting_recording_wiring.hpp"
#include "state/app_state.hpp"
#include "support/dispatch_fixture.hpp"
#include "support/fake_app.hpp"
#include "support/jwt.hpp"
#include "support/meeting_actor_stub.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// A capture that cannot start: what reaches it passed every check of the actor.
class RefusingCapture final : public meeting_actor::CaptureStarter {
 public:
  // The request is taken and refused at once, with no device touched. The text comes back
  // unchanged as the rejection of start_meeting_recording, so the first test can tell this refusal
  // from those of the earlier checks.
  boost::asio::awaitable<Result<std::unique_ptr<meeting_actor::CaptureSession>>> start(
      meeting_types::MeetingRecordingConfig) override {
    co_return std::unexpected(std::string("No input device"));
  }
};

// The fixture registers the commands with a callback that records runner passes instead of running
// them. A test picks its meeting actor and hands it to use(), which builds the state and the
// dispatcher; call() then sends commands as a page would.
class MeetingRecordingCommands : public ::testing::Test {
 protected:
  MeetingRecordingCommands() {
    // The callback stands where the runner would be started. The stop test has to poll for its
    // effect after the answer has come, so the list is written and read under the mutex.
    register_meeting_recording_commands(*registry_, [this](const std::optional<std::string>& workspace) {
      std::lock_guard lock(mu_);
      passes_.push_back(workspace);
    });
  }
  // Teardown order matters. The dispatcher and the state go first, then the real actor is shut
  // down and its thread awaited, because the actor was given capture_, accounts_ and app_, which
  // are destroyed right after this body.
  ~MeetingRecordingCommands() override {
    dispatcher_.reset();
    state_.reset();
    // The pointer is set only by the test that spawns the real actor; with a stub or no actor
    // there is no thread to end.
    if (actor_) {
      runtime::block_on(actor_->shutdown());
      EXPECT_TRUE(actor_->wait_for_thread_end(10s));
    }
  }

  // Must run before call(), since dispatcher_ is null until then. A null actor is accepted and
  // stands for an application whose meeting actor never came up.
  void use(state::MeetingActorHandle actor) {
    state::AppStateInit init;
    init.meeting_actor = std::move(actor);
    state_ = std::make_shared<AppState>(std::move(init));
    dispatcher_ = std::make_unique<Dispatcher>(registry_, CommandContext{&app_, state_});
  }
  std::string call(const std::string& command, const std::string& payload = "{}") {
    return testing::call_for_text(*dispatcher_, command, payload);
  }
  // Returns a copy made under the lock, so a test can compare it while a late pass might still be
  // recorded.
  std::vector<std::optional<std::string>> passes() {
    std::lock_guard lock(mu_);
    return passes_;
  }

  // Declared first because accounts_ builds its file path from it, and so removed last.
  testing::TempDir dir_;
  auth_storage::TokenStore accounts_{dir_.path() / "auth-storage.json"};
  testing::FakeApp app_;
  RefusingCapture capture_;
  std::shared_ptr<CommandRegistry> registry_ = std::make_shared<CommandRegistry>();
  std::shared_ptr<meeting_actor::MeetingActorHandle> actor_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::mutex mu_;
  std::vector<std::optional<std::string>> passes_;
};

// Goes through the actor's life in order: recovery held open, recovery finished with nothing
// recording, then signed out. Each stage changes which refusal a command gives.
TEST_F(MeetingRecordingCommands, the_real_actor_answers_each_command_in_its_json_form) {
  testing::sign_in(accounts_, testing::jwt_for("https://issuer.example", "account-7|session-1"));
  // The latch tells the test that recovery has begun and the promise lets it end, so the
  // "recovering" answers are seen without relying on timing. The callback uses both by reference,
  // so nothing may return from the test before the release below.
  std::latch recovering(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  actor_ = meeting_actor::spawn_meeting_actor(meeting_actor::MeetingActorServices{
      .capture = capture_,
      .recover = [&](const std::function<void()>& progress) -> Result<void> {
        progress();
        recovering.count_down();
        released.wait();
        return {};
      },
      .installing = std::make_shared<std::atomic<bool>>(false),
      .accounts = accounts_,
      .app = app_});
  use(actor_);
  // Without this wait the next two calls could arrive before the recovery callback has been
  // entered.
  recovering.wait();
  // The recovery state can be asked for during recovery, while the recording state is refused
  // until it is over.
  EXPECT_EQ(call("get_meeting_recovery_state"), R"(resolve:"recovering")");
  EXPECT_EQ(call("get_meeting_recording_state"),
            "reject:Zarn is recovering a saved meeting. Please try again shortly.");
  release.set_value();
  // Waits for the actor to leave recovery. From here the same two commands give different answers.
  ASSERT_TRUE(runtime::block_on(actor_->wait_until_ready()));

  EXPECT_EQ(call("get_meeting_recovery_state"), R"(resolve:"complete")");
  EXPECT_EQ(call("get_meeting_recording_state"),
            R"(resolve:{"phase":"idle","sessionId":null,"startedAtMs":null,"noteId":null,"title":null,)"
            R"("workspaceId":null})");
  // The start goes through every check to the capture, whose refusal it answers.
  EXPECT_EQ(call("start_meeting_recording", R"({"config":{"title":"Weekly"}})"), "reject:No input device");
  // With nothing recording, a stop that names a session and one that passes null get the same
  // refusal: the absence of a recording is reported, not a mismatch of ids.
  EXPECT_EQ(call("stop_meeting_recording", R"({"expectedSessionId":"meet_1"})"),
            "reject:No active meeting recording");
  EXPECT_EQ(call("stop_meeting_recording", R"({"expectedSessionId":null})"),
            "reject:No active meeting recording");
  EXPECT_EQ(call("pause_meeting_recording"), "reject:No active meeting recording to pause");
  EXPECT_EQ(call("resume_meeting_recording"), "reject:No active meeting recording to resume");
  // A failed stop starts no runner pass.
  std::this_thread::sleep_for(50ms);
  // An absence cannot be waited for, so the short sleep gives a stray pass time to show up before
  // the list is checked.
  EXPECT_TRUE(passes().empty());

  // The same start now fails on the missing account and no longer with "No input device", which
  // shows that the sign-in check comes before the capture.
  testing::sign_out(accounts_);
  EXPECT_EQ(call("start_meeting_recording", R"({"config":{}})"),
            "reject:Sign in before starting a meeting recording");
}

// A meeting actor whose stop answers as told.
class StoppingMeetingActor final : public testing::MeetingActorStub {
 public:
  // Notes the id it was given, then answers by the succeed flag. The lock is held to the end of
  // the body, which is fine because the coroutine never suspends while holding it.
  boost::asio::awaitable<Result<meeting_types::MeetingRecordingResult>> stop(
      std::optional<std::string> expected) override {
    std::lock_guard lock(mu);
    expected_ids.push_back(expected);
    // The ids in this text are fixed and have nothing to do with the argument; the test only
    // checks that the actor's error reaches the page word for word.
    if (!succeed)
      co_return std::unexpected(std::string("Meeting session mismatch: expected 'a', active 'b'"));
    co_return meeting_types::MeetingRecordingResult{.meeting_session_id = "meet_1",
                                                    .mic_audio_path = "/tmp/mic.opus",
                                                    .system_audio_path = "/tmp/system.opus",
                                                    .duration_ms = 61'000};
  }
  std::mutex mu;
  bool succeed = true;
  std::vector<std::optional<std::string>> expected_ids;
};

// Stops twice through one actor, first with success and then with failure, so the count of passes
// shows that only the first stop caused one.
TEST_F(MeetingRecordingCommands, a_successful_stop_starts_exactly_one_runner_pass_without_a_workspace) {
  auto actor = std::make_shared<StoppingMeetingActor>();
  use(actor);
  const std::string stopped = call("stop_meeting_recording", R"({"expectedSessionId":"meet_1"})");
  EXPECT_TRUE(stopped.starts_with(R"(resolve:{"meetingSessionId":"meet_1","micAudioPath":"/tmp/mic.opus",)"))
      << stopped;
  // The stop may answer before the pass is recorded. The loop polls for up to 100 times 10 ms,
  // about one second, and leaves as soon as a pass appears.
  for (int i = 0; i < 100 && passes().empty(); ++i) std::this_thread::sleep_for(10ms);
  // One entry holding nullopt means one pass that was not limited to a workspace.
  EXPECT_EQ(passes(), (std::vector<std::optional<std::string>>{std::nullopt}));

  actor->succeed = false;
  // The payload leaves out expectedSessionId, which reaches the actor as nullopt, as the last
  // check of this test confirms.
  EXPECT_EQ(call("stop_meeting_recording", "{}"),
            "reject:Meeting session mismatch: expected 'a', active 'b'");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(passes().size(), 1u);
  EXPECT_EQ(actor->expected_ids,
            (std::vector<std::optional<std::string>>{std::string("meet_1"), std::nullopt}));
}

// Five commands reject with one shared text when there is no actor, and the recovery state is the
// exception checked at the end.
TEST_F(MeetingRecordingCommands, without_a_meeting_actor_every_command_says_it_is_not_running) {
  use(nullptr);
  for (const char* command : {"start_meeting_recording", "stop_meeting_recording", "pause_meeting_recording",
                              "resume_meeting_recording", "get_meeting_recording_state"}) {
    // The start takes a config, so it is given an empty one; the answer then concerns the actor
    // and not the arguments.
    const std::string payload =
        std::string_view(command) == "start_meeting_recording" ? R"({"config":{}})" : "{}";
    EXPECT_EQ(call(command, payload), "reject:Meeting actor not running") << command;
  }
  // This command still resolves without an actor, and reports the recovery as "failed".
  EXPECT_EQ(call("get_meeting_recovery_state"), R"(resolve:"failed")");
}

}  // namespace
}  // namespace zarn
