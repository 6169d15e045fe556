#pragma once

// The meeting actor: the only owner of meeting recording. Its thread "meeting-actor" first
// restores what an earlier run left unfinished, publishing the progress on a watch, then serves
// one command at a time from a channel of 16. Its slot holds at most one capture session, so two
// meetings never record at once. The shared state keeps the handle; the detector a clone.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result/result.hpp"
#include "base/runtime/actor.hpp"
#include "base/runtime/oneshot.hpp"
#include "base/runtime/watch.hpp"
#include "meeting_actor/capture.hpp"
#include "meeting_types/config.hpp"
#include "meeting_types/records.hpp"
#include "state/actors.hpp"

namespace zarn::auth_storage {
class TokenStore;
}

namespace zarn::meeting_actor {

inline constexpr std::string_view kNotRunning = "Meeting actor not running";
inline constexpr std::string_view kStopped = "Meeting actor stopped";
inline constexpr std::string_view kRecoveryStopped = "Meeting recovery thread stopped";
inline constexpr std::string_view kRecovering =
    "Zarn is recovering a saved meeting. Please try again shortly.";
inline constexpr std::string_view kInstalling =
    "Zarn is installing an update. Try recording after it restarts.";
inline constexpr std::string_view kAlreadyRecording = "Meeting recording already in progress";
inline constexpr std::string_view kSignIn = "Sign in before starting a meeting recording";
inline constexpr std::string_view kNothingToStop = "No active meeting recording";
inline constexpr std::string_view kNothingToPause = "No active meeting recording to pause";
inline constexpr std::string_view kNothingToResume = "No active meeting recording to resume";

using meeting_types::MeetingRecoveryState;

// What the actor is given; every member outlives the actor's thread.
struct MeetingActorServices {
  CaptureStarter& capture;
  // Start-up recovery of meeting storage, run on the actor's thread; it calls `progress` while it
  // restores recordings.
  std::function<Result<void>(const std::function<void()>& progress)> recover;
  // Set while an update installs.
  std::shared_ptr<const std::atomic<bool>> installing;
  // The signed-in account, whose identity a recording is made under.
  auth_storage::TokenStore& accounts;
  // What the stop hands the session.
  shell::AppHandle& app;
};

struct StartCommand {
  meeting_types::MeetingRecordingConfig config;
  runtime::OneshotSender<Result<meeting_types::MeetingRecordingStartResult>> reply;
};
struct StopCommand {
  std::optional<std::string> expected_session_id;
  runtime::OneshotSender<Result<meeting_types::MeetingRecordingResult>> reply;
};
struct PauseCommand {
  runtime::OneshotSender<Result<void>> reply;
};
struct ResumeCommand {
  runtime::OneshotSender<Result<void>> reply;
};
struct GetStateCommand {
  runtime::OneshotSender<meeting_types::MeetingRecordingState> reply;
};
struct ShutdownCommand {};
using MeetingCommand =
    std::variant<StartCommand, StopCommand, PauseCommand, ResumeCommand, GetStateCommand, ShutdownCommand>;

namespace detail {
// Marked once the actor's thread has let go of everything it was given.
class ThreadEnd {
 public:
  void mark();
  bool wait_for(std::chrono::milliseconds bound) const;
  bool ended() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool ended_ = false;
};
}  // namespace detail

class MeetingActorHandle final : public state::MeetingActor {
 public:
  MeetingActorHandle(runtime::ActorHandle<MeetingCommand> handle,
                     runtime::WatchReceiver<MeetingRecoveryState> recovery,
                     std::shared_ptr<const std::atomic<bool>> recording_active,
                     std::shared_ptr<const detail::ThreadEnd> thread_end);

  boost::asio::awaitable<Result<meeting_types::MeetingRecordingStartResult>> start(
      meeting_types::MeetingRecordingConfig config) override;
  boost::asio::awaitable<Result<meeting_types::MeetingRecordingResult>> stop(
      std::optional<std::string> expected_session_id) override;
  boost::asio::awaitable<Result<void>> pause() override;
  boost::asio::awaitable<Result<void>> resume() override;
  boost::asio::awaitable<Result<meeting_types::MeetingRecordingState>> get_state() override;
  boost::asio::awaitable<void> shutdown() override;
  boost::asio::awaitable<Result<void>> wait_until_ready() override;
  MeetingRecoveryState recovery_state() const override;
  bool recording_active() const override;

  // Waits until the actor's thread has ended and holds nothing it was given; false at the bound.
  bool wait_for_thread_end(std::chrono::milliseconds bound) const;

 private:
  runtime::ActorHandle<MeetingCommand> handle_;
  runtime::WatchReceiver<MeetingRecoveryState> recovery_;
  std::shared_ptr<const std::atomic<bool>> recording_active_;
  std::shared_ptr<const detail::ThreadEnd> thread_end_;
};

// Starts the thread and returns its handle at once. The process stops with "failed to spawn
// meeting actor thread" when the thread cannot be created.
std::shared_ptr<MeetingActorHandle> spawn_meeting_actor(MeetingActorServices services);

}  // namespace zarn::meeting_actor
