/*
 * Connects the page's recording commands to the meeting actor. The assembly builds the capture
 * starter, spawns the actor with it and keeps a handle so that shutdown can wait for the thread.
 * The commands do not use the assembly: each looks the handle up in the shared state when it is
 * called, so the handle `spawn` returns must be put there before they can reach the actor.
 */
#include "lib/meeting_recording_wiring.hpp"

#include <utility>

#include "base/runtime/runtime.hpp"
#include "meeting_storage/storage.hpp"
#include "state/app_state.hpp"

namespace zarn {
namespace {

using boost::asio::awaitable;
using meeting_types::MeetingRecordingConfig;
using meeting_types::MeetingRecordingResult;
using meeting_types::MeetingRecordingStartResult;
using meeting_types::MeetingRecordingState;
using meeting_types::MeetingRecoveryState;

// Null both when the context has no shared state and when that state has no actor, so callers need
// a single check.
state::MeetingActorHandle actor_of(const CommandContext& context) {
  return context.state ? context.state->meeting_actor : nullptr;
}

// Wraps the one error text in whatever result type the calling command returns.
template <class T>
Result<T> not_running() {
  return std::unexpected(std::string(meeting_actor::kNotRunning));
}

awaitable<Result<MeetingRecordingStartResult>> start_meeting(state::MeetingActorHandle actor,
                                                             MeetingRecordingConfig config) {
  if (!actor) co_return not_running<MeetingRecordingStartResult>();
  co_return co_await actor->start(std::move(config));
}

awaitable<Result<MeetingRecordingResult>> stop_meeting(state::MeetingActorHandle actor,
                                                       std::optional<std::string> expected_session_id,
                                                       StartRunnerPass run_pass) {
  if (!actor) co_return not_running<MeetingRecordingResult>();
  auto stopped = co_await actor->stop(std::move(expected_session_id));
  // An empty `run_pass` is skipped, because calling an empty std::function throws.
  if (stopped && run_pass) {
    // The pass is a parameter, not a capture: parameters are moved into the coroutine's own frame,
    // while captures would stay in this temporary lambda, which is gone once the statement ends.
    runtime::spawn([](StartRunnerPass pass) -> awaitable<void> {
      pass(std::nullopt);
      co_return;
    }(std::move(run_pass)));
  }
  // The stop's own result is returned whatever becomes of the pass.
  co_return stopped;
}

awaitable<Result<void>> pause_meeting(state::MeetingActorHandle actor) {
  if (!actor) co_return not_running<void>();
  co_return co_await actor->pause();
}

awaitable<Result<void>> resume_meeting(state::MeetingActorHandle actor) {
  if (!actor) co_return not_running<void>();
  co_return co_await actor->resume();
}

awaitable<Result<MeetingRecordingState>> meeting_state(state::MeetingActorHandle actor) {
  if (!actor) co_return not_running<MeetingRecordingState>();
  co_return co_await actor->get_state();
}

}  // namespace

// `storage_` is taken from `capture`, so the recovery and the capture starter work on the same
// storage.
MeetingRecordingAssembly::MeetingRecordingAssembly(MeetingCaptureParts capture,
                                                   auth_storage::TokenStore& accounts,
                                                   std::shared_ptr<const std::atomic<bool>> installing)
    : storage_(capture.storage),
      accounts_(accounts),
      installing_(std::move(installing)),
      capture_(std::move(capture)) {}

// The kept handle is what `wait_for_actor_end` waits on. A second call would replace it, and the
// wait would then cover only the newer thread.
state::MeetingActorHandle MeetingRecordingAssembly::spawn(shell::AppHandle& app) {
  actor_ = meeting_actor::spawn_meeting_actor(meeting_actor::MeetingActorServices{
      .capture = capture_,
      .recover =
          [&storage = storage_](const std::function<void()>& progress) {
            // The closure refers to the storage itself and not to this object.
            return storage.recover_orphaned_meeting_recordings(progress);
          },
      .installing = installing_,
      .accounts = accounts_,
      .app = app,
  });
  return actor_;
}

bool MeetingRecordingAssembly::wait_for_actor_end(std::chrono::milliseconds bound) const {
  return !actor_ || actor_->wait_for_thread_end(bound);
}

void register_meeting_recording_commands(CommandRegistry& registry, StartRunnerPass run_pass) {
  // The bodies are plain: each coroutine gets the handle by value, never the call's context.
  registry
      .add("start_meeting_recording",
           [](const CommandContext& context, MeetingRecordingConfig config) {
             return start_meeting(actor_of(context), std::move(config));
           })
      .add("stop_meeting_recording",
           [run_pass = std::move(run_pass)](const CommandContext& context,
                                            std::optional<std::string> expected_session_id) {
             // Passes a copy of `run_pass`: the registered closure serves every later stop and
             // must keep its own.
             return stop_meeting(actor_of(context), std::move(expected_session_id), run_pass);
           })
      .add("pause_meeting_recording",
           [](const CommandContext& context) { return pause_meeting(actor_of(context)); })
      .add("resume_meeting_recording",
           [](const CommandContext& context) { return resume_meeting(actor_of(context)); })
      .add("get_meeting_recording_state",
           [](const CommandContext& context) { return meeting_state(actor_of(context)); })
      // No actor is one that ended before settling.
      .add("get_meeting_recovery_state", [](const CommandContext& context) {
        auto actor = actor_of(context);
        return actor ? actor->recovery_state() : MeetingRecoveryState::Failed;
      });
}

}  // namespace zarn
