// The meeting actor over a scripted capture session: its slot through start, pause, resume, state
// and stop; the start checks in their order; start-up recovery before the first command; the
// bounded channel; and the end of the actor, by shutdown or by the last handle going.

#include "meeting_actor/meeting_actor.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "auth_storage/auth_storage.hpp"
#include "base/runtime/runtime.hpp"
#include "central_auth/identity.hpp"
#include "support/fake_app.hpp"
#include "support/jwt.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace zarn::meeting_actor {
namespace {

using namespace std::chrono_literals;
using meeting_types::MeetingRecordingConfig;
using meeting_types::MeetingRecordingPhase;
using meeting_types::MeetingRecordingResult;
using meeting_types::MeetingRecordingState;

constexpr auto kBound = 10s;

// A gate a scripted step waits at until the test opens it.
class Gate {
 public:
  Gate() : Gate(runtime::watch(false)) {}
  void open() { tx_.send(true); }
  boost::asio::awaitable<void> pass() {
    auto rx = rx_;
    (void)co_await rx.wait_for([](bool open) { return open; });
  }

 private:
  explicit Gate(std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> pair)
      : tx_(std::move(pair.first)), rx_(std::move(pair.second)) {}
  runtime::WatchSender<bool> tx_;
  runtime::WatchReceiver<bool> rx_;
};

// What the scripted capture does and what it was asked, shared with its sessions.
struct Script {
  std::mutex mu;
  std::vector<std::string> calls;
  Result<void> start = {};
  Result<void> pause = {};
  Result<MeetingRecordingResult> stop = MeetingRecordingResult{};
  bool stop_holds_audio = false;  // a failed stop keeps audio it could not write
  std::optional<MeetingRecordingConfig> started_with;
  std::shared_ptr<Gate> stop_gate;  // none: the stop answers at once
  std::promise<void> stop_entered;
  int sessions = 0;

  void record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return calls;
  }
};

class ScriptedSession final : public CaptureSession {
 public:
  ScriptedSession(Script& script, std::string id, MeetingRecordingConfig config)
      : script_(script), id_(std::move(id)), config_(std::move(config)) {}
  const std::string& session_id() const override { return id_; }
  const MeetingRecordingConfig& config() const override { return config_; }
  bool is_paused() const override { return paused_; }
  std::uint64_t started_at_ms() const override { return paused_ ? 1'000 : 1'500; }
  Result<void> pause() override {
    script_.record("pause " + id_);
    if (script_.pause) paused_ = true;
    return script_.pause;
  }
  Result<void> resume() override {
    script_.record("resume " + id_);
    paused_ = false;
    return {};
  }
  boost::asio::awaitable<Result<MeetingRecordingResult>> stop(shell::AppHandle&) override {
    script_.record("stop " + id_);
    if (auto gate = script_.stop_gate) {
      script_.stop_entered.set_value();
      co_await gate->pass();
    }
    auto result = script_.stop;
    if (result) result->meeting_session_id = id_;
    holds_ = !result && script_.stop_holds_audio;
    co_return result;
  }
  bool holds_unsaved_audio() const override { return holds_; }

 private:
  Script& script_;
  std::string id_;
  MeetingRecordingConfig config_;
  bool paused_ = false;
  bool holds_ = false;
};

class ScriptedCapture final : public CaptureStarter {
 public:
  explicit ScriptedCapture(Script& script) : script_(script) {}
  boost::asio::awaitable<Result<std::unique_ptr<CaptureSession>>> start(
      MeetingRecordingConfig config) override {
    script_.record("start");
    if (!script_.start) co_return std::unexpected(script_.start.error());
    script_.started_with = config;
    auto id = "meet_" + std::to_string(++script_.sessions);
    co_return std::make_unique<ScriptedSession>(script_, std::move(id), std::move(config));
  }

 private:
  Script& script_;
};

MeetingRecordingConfig meeting_config() {
  MeetingRecordingConfig config;
  config.owner_identity = R"(["https://elsewhere","intruder"])";
  config.note_id = "note-1";
  config.title = "Weekly";
  config.workspace_id = "ws-1";
  return config;
}

template <class T>
T wait(boost::asio::awaitable<T> task) {
  return runtime::block_on(std::move(task));
}

// Runs a task on the shared runtime and lets the test look at its end later.
template <class T>
std::future<T> later(boost::asio::awaitable<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto future = done->get_future();
  runtime::spawn(
      [](boost::asio::awaitable<T> t, std::shared_ptr<std::promise<T>> p) -> boost::asio::awaitable<void> {
        if constexpr (std::is_void_v<T>) {
          co_await std::move(t);
          p->set_value();
        } else {
          p->set_value(co_await std::move(t));
        }
      }(std::move(task), done));
  return future;
}

template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("<ok>") : r.error();
}

class MeetingActorTest : public ::testing::Test {
 protected:
  MeetingActorTest() { testing::sign_in(accounts_, token_); }
  ~MeetingActorTest() override {
    // Nothing the actor was given goes before its thread does.
    if (actor_) {
      wait(actor_->shutdown());
      EXPECT_TRUE(actor_->wait_for_thread_end(kBound));
    }
  }

  MeetingActorHandle& spawn(std::function<Result<void>(const std::function<void()>&)> recover = {}) {
    actor_ = spawn_meeting_actor(MeetingActorServices{.capture = capture_,
                                                      .recover = std::move(recover),
                                                      .installing = installing_,
                                                      .accounts = accounts_,
                                                      .app = app_});
    EXPECT_TRUE(wait(actor_->wait_until_ready()));
    return *actor_;
  }

  MeetingRecordingState state() {
    auto s = wait(actor_->get_state());
    EXPECT_TRUE(s) << error_of(s);
    return s.value_or(MeetingRecordingState{});
  }

  testing::TempDir dir_;
  auth_storage::TokenStore accounts_{dir_.path() / "auth-storage.json"};
  std::string token_ = testing::jwt_for("https://issuer.example", "account-7|session-1");
  std::shared_ptr<std::atomic<bool>> installing_ = std::make_shared<std::atomic<bool>>(false);
  Script script_;
  ScriptedCapture capture_{script_};
  testing::FakeApp app_;
  std::shared_ptr<MeetingActorHandle> actor_;
};

TEST_F(MeetingActorTest, RecordsPausesResumesAndStopsUnderTheSignedInAccount) {
  auto& actor = spawn();
  EXPECT_EQ(state().phase, MeetingRecordingPhase::Idle);
  EXPECT_FALSE(actor.recording_active());

  auto started = wait(actor.start(meeting_config()));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->session_id, "meet_1");
  EXPECT_TRUE(actor.recording_active());
  // The front end's owner is replaced by the signed-in account's identity.
  ASSERT_TRUE(script_.started_with);
  EXPECT_EQ(script_.started_with->owner_identity, central_auth::jwt_owner_identity(token_).value());

  MeetingRecordingState recording = state();
  EXPECT_EQ(recording.phase, MeetingRecordingPhase::Recording);
  EXPECT_EQ(recording.session_id, "meet_1");
  EXPECT_EQ(recording.started_at_ms, 1'500u);
  EXPECT_EQ(recording.note_id, "note-1");
  EXPECT_EQ(recording.title, "Weekly");
  EXPECT_EQ(recording.workspace_id, "ws-1");

  ASSERT_TRUE(wait(actor.pause()));
  EXPECT_EQ(state().phase, MeetingRecordingPhase::Paused);
  EXPECT_EQ(state().started_at_ms, 1'000u);
  EXPECT_TRUE(actor.recording_active());
  ASSERT_TRUE(wait(actor.resume()));
  EXPECT_EQ(state().phase, MeetingRecordingPhase::Recording);

  auto stopped = wait(actor.stop(std::string("meet_1")));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->meeting_session_id, "meet_1");
  EXPECT_FALSE(actor.recording_active());
  MeetingRecordingState idle = state();
  EXPECT_EQ(idle.phase, MeetingRecordingPhase::Idle);
  EXPECT_EQ(idle.session_id, std::nullopt);
  EXPECT_EQ(idle.started_at_ms, std::nullopt);
  EXPECT_EQ(idle.title, std::nullopt);
  EXPECT_EQ(script_.seen(),
            (std::vector<std::string>{"start", "pause meet_1", "resume meet_1", "stop meet_1"}));
}

// Each refused start leaves the slot as it was; the checks come in their order.
TEST_F(MeetingActorTest, StartChecksInOrder) {
  auto& actor = spawn();
  // Installing comes first, even with nothing recording.
  installing_->store(true);
  EXPECT_EQ(error_of(wait(actor.start(meeting_config()))), kInstalling);
  installing_->store(false);

  testing::sign_out(accounts_);
  EXPECT_EQ(error_of(wait(actor.start(meeting_config()))), kSignIn);
  testing::sign_in(accounts_, "not-a-token");
  EXPECT_EQ(error_of(wait(actor.start(meeting_config()))), "Invalid account token format");
  testing::sign_in(accounts_, token_);

  script_.start = std::unexpected(std::string("Failed to start mic stream: device gone"));
  EXPECT_EQ(error_of(wait(actor.start(meeting_config()))), "Failed to start mic stream: device gone");
  EXPECT_EQ(state().phase, MeetingRecordingPhase::Idle);
  EXPECT_FALSE(actor.recording_active());
  script_.start = Result<void>{};
  // Nothing reached the capture before the token was good.
  EXPECT_EQ(script_.seen(), std::vector<std::string>{"start"});

  ASSERT_TRUE(wait(actor.start(meeting_config())));
  EXPECT_EQ(error_of(wait(actor.start(meeting_config()))), kAlreadyRecording);
  // Installing is asked before the slot, also while a meeting records.
  installing_->store(true);
  EXPECT_EQ(error_of(wait(actor.start(meeting_config()))), kInstalling);
  installing_->store(false);
  EXPECT_EQ(state().session_id, "meet_1");
  EXPECT_TRUE(actor.recording_active());
}

TEST_F(MeetingActorTest, StopsThatDoNotMatchLeaveTheMeetingRecording) {
  auto& actor = spawn();
  // Idle, an expected identifier gets the idle text, not the mismatch.
  EXPECT_EQ(error_of(wait(actor.stop(std::string("meet_9")))), kNothingToStop);
  EXPECT_EQ(error_of(wait(actor.stop(std::nullopt))), kNothingToStop);
  EXPECT_EQ(error_of(wait(actor.pause())), kNothingToPause);
  EXPECT_EQ(error_of(wait(actor.resume())), kNothingToResume);

  ASSERT_TRUE(wait(actor.start(meeting_config())));
  EXPECT_EQ(error_of(wait(actor.stop(std::string("meet_0")))),
            "Meeting session mismatch: expected 'meet_0', active 'meet_1'");
  EXPECT_EQ(state().phase, MeetingRecordingPhase::Recording);
  EXPECT_TRUE(actor.recording_active());

  // The session's own pause refusal comes through; the slot stays.
  script_.pause = std::unexpected(std::string("Meeting recording is already paused"));
  EXPECT_EQ(error_of(wait(actor.pause())), "Meeting recording is already paused");
  EXPECT_EQ(state().phase, MeetingRecordingPhase::Recording);

  // No expected identifier stops whatever records.
  EXPECT_TRUE(wait(actor.stop(std::nullopt)));
  EXPECT_EQ(state().phase, MeetingRecordingPhase::Idle);
}

TEST_F(MeetingActorTest, AFailedCaptureStopStillLeavesTheActorIdle) {
  auto& actor = spawn();
  ASSERT_TRUE(wait(actor.start(meeting_config())));
  script_.stop = std::unexpected(std::string("Failed to finalize meeting audio: disk full"));
  EXPECT_EQ(error_of(wait(actor.stop(std::nullopt))), "Failed to finalize meeting audio: disk full");
  EXPECT_FALSE(actor.recording_active());
  EXPECT_EQ(state().phase, MeetingRecordingPhase::Idle);
  auto next = wait(actor.start(meeting_config()));
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->session_id, "meet_2");
}

// A stop that could not write the last audio keeps the meeting: it stays the one recording, a
// new start is refused, and the stop tried again ends it.
TEST_F(MeetingActorTest, AStopHoldingUnwrittenAudioKeepsTheMeetingForAnotherStop) {
  auto& actor = spawn();
  ASSERT_TRUE(wait(actor.start(meeting_config())));
  script_.stop = std::unexpected(std::string("No space left on device"));
  script_.stop_holds_audio = true;
  EXPECT_EQ(error_of(wait(actor.stop(std::nullopt))), "No space left on device");
  EXPECT_TRUE(actor.recording_active());
  EXPECT_EQ(state().session_id, "meet_1");
  EXPECT_FALSE(wait(actor.start(meeting_config())));

  script_.stop = MeetingRecordingResult{};
  auto stopped = wait(actor.stop(std::string("meet_1")));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->meeting_session_id, "meet_1");
  EXPECT_EQ(state().phase, MeetingRecordingPhase::Idle);
  EXPECT_EQ(script_.sessions, 1);
}

// While recovery runs the state query is refused without asking, a start waits in the channel,
// and the recovery state shows the progress.
TEST_F(MeetingActorTest, CommandsDuringStartUpRecovery) {
  std::latch progressed(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  // Recovery is let go however the test ends, so the actor can be shut down.
  struct Release {
    std::promise<void>& p;
    bool done = false;
    void now() {
      if (!std::exchange(done, true)) p.set_value();
    }
    ~Release() { now(); }
  } let_go{release};
  actor_ = spawn_meeting_actor(
      MeetingActorServices{.capture = capture_,
                           .recover = [&](const std::function<void()>& progress) -> Result<void> {
                             progress();
                             progressed.count_down();
                             released.wait();
                             return {};
                           },
                           .installing = installing_,
                           .accounts = accounts_,
                           .app = app_});
  progressed.wait();
  EXPECT_EQ(actor_->recovery_state(), MeetingRecoveryState::Recovering);
  auto refused = later(actor_->get_state());
  ASSERT_EQ(refused.wait_for(kBound), std::future_status::ready) << "the state query waited for recovery";
  EXPECT_EQ(error_of(refused.get()), kRecovering);
  auto ready = later(actor_->wait_until_ready());
  auto started = later(actor_->start(meeting_config()));
  EXPECT_EQ(started.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(ready.wait_for(0ms), std::future_status::timeout);

  let_go.now();
  EXPECT_TRUE(ready.get());
  auto start = started.get();
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(actor_->recovery_state(), MeetingRecoveryState::Complete);
  EXPECT_EQ(state().phase, MeetingRecordingPhase::Recording);
}

TEST_F(MeetingActorTest, AFailedRecoveryIsLoggedAndTheActorServesAnyway) {
  testing::LogCapture logs;
  auto& actor = spawn([](const std::function<void()>&) -> Result<void> {
    return std::unexpected(std::string("Could not recover all recording audio."));
  });
  EXPECT_EQ(actor.recovery_state(), MeetingRecoveryState::Failed);
  EXPECT_EQ(logs.matching("[meeting-actor] Failed to recover orphaned recordings: Could not recover all "
                          "recording audio.")
                .size(),
            1u);
  EXPECT_EQ(state().phase, MeetingRecordingPhase::Idle);
}

// A thread that ends before recovery settles: ready never comes, and the state reads failed.
TEST_F(MeetingActorTest, RecoveryThatNeverSettles) {
  actor_ = spawn_meeting_actor(
      MeetingActorServices{.capture = capture_,
                           .recover = [](const std::function<void()>& progress) -> Result<void> {
                             progress();
                             throw std::runtime_error("recovery crashed");
                           },
                           .installing = installing_,
                           .accounts = accounts_,
                           .app = app_});
  EXPECT_EQ(error_of(wait(actor_->wait_until_ready())), kRecoveryStopped);
  ASSERT_TRUE(actor_->wait_for_thread_end(kBound));
  EXPECT_EQ(actor_->recovery_state(), MeetingRecoveryState::Failed);
  EXPECT_EQ(error_of(wait(actor_->get_state())), kNotRunning);
}

// A stop holds the loop: the channel takes 16 messages meanwhile, and the 17th sender waits for
// room until the actor takes one.
TEST_F(MeetingActorTest, TheSeventeenthSenderWaitsBehindAStop) {
  auto& actor = spawn();
  ASSERT_TRUE(wait(actor.start(meeting_config())));
  script_.stop_gate = std::make_shared<Gate>();
  auto stopped = later(actor.stop(std::nullopt));
  script_.stop_entered.get_future().wait();
  // Taken out of the slot as the stop begins.
  EXPECT_FALSE(actor.recording_active());

  // Shutdown is sent without a reply: its send ends once it is queued.
  std::vector<std::future<void>> queued;
  for (int i = 0; i < 16; ++i) queued.push_back(later(actor.shutdown()));
  for (auto& q : queued) ASSERT_EQ(q.wait_for(kBound), std::future_status::ready);
  auto seventeenth = later(actor.shutdown());
  EXPECT_EQ(seventeenth.wait_for(200ms), std::future_status::timeout);

  script_.stop_gate->open();
  EXPECT_TRUE(stopped.get());
  EXPECT_EQ(seventeenth.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(actor.wait_for_thread_end(kBound));
}

TEST_F(MeetingActorTest, ShutdownWhileRecordingFinalisesFirst) {
  testing::LogCapture logs;
  auto& actor = spawn();
  ASSERT_TRUE(wait(actor.start(meeting_config())));
  wait(actor.shutdown());
  ASSERT_TRUE(actor.wait_for_thread_end(kBound));
  EXPECT_EQ(script_.seen(), (std::vector<std::string>{"start", "stop meet_1"}));
  EXPECT_FALSE(actor.recording_active());
  EXPECT_EQ(logs.matching("[meeting-actor] Shutdown requested").size(), 1u);
  EXPECT_EQ(logs.matching("[meeting-actor] Actor stopped").size(), 1u);

  // Gone: every request says so; the settled recovery state stays readable.
  EXPECT_EQ(error_of(wait(actor.start(meeting_config()))), kNotRunning);
  EXPECT_EQ(error_of(wait(actor.stop(std::nullopt))), kNotRunning);
  EXPECT_EQ(error_of(wait(actor.get_state())), kNotRunning);
  EXPECT_EQ(actor.recovery_state(), MeetingRecoveryState::Complete);
  EXPECT_TRUE(wait(actor.wait_until_ready()));
}

// A request queued behind the shutdown is dropped unanswered.
TEST_F(MeetingActorTest, ARequestLeftInTheChannelHearsStopped) {
  auto& actor = spawn();
  ASSERT_TRUE(wait(actor.start(meeting_config())));
  script_.stop_gate = std::make_shared<Gate>();
  auto stopped = later(actor.stop(std::nullopt));
  script_.stop_entered.get_future().wait();
  wait(actor.shutdown());
  // Sent from a runtime of the test's own, run until the request waits for its reply: by then it
  // is in the channel, behind the shutdown.
  boost::asio::io_context sender;
  std::optional<Result<void>> paused;
  boost::asio::co_spawn(
      sender, [&]() -> boost::asio::awaitable<void> { paused = co_await actor.pause(); },
      boost::asio::detached);
  sender.poll();
  ASSERT_FALSE(paused);
  script_.stop_gate->open();
  EXPECT_TRUE(stopped.get());
  sender.run_for(kBound);
  ASSERT_TRUE(paused);
  EXPECT_EQ(error_of(*paused), kStopped);
}

// The last handle going ends the actor like a shutdown: the recording is stopped first.
TEST_F(MeetingActorTest, TheLastHandleGoingStopsTheRecording) {
  testing::LogCapture logs;
  spawn();
  ASSERT_TRUE(wait(actor_->start(meeting_config())));
  actor_.reset();
  EXPECT_TRUE(logs.wait_for("[meeting-actor] Actor stopped", 1, kBound));
  EXPECT_EQ(logs.matching("[meeting-actor] Command channel closed, shutting down").size(), 1u);
  EXPECT_EQ(script_.seen(), (std::vector<std::string>{"start", "stop meet_1"}));
}

}  // namespace
}  // namespace zarn::meeting_actor
