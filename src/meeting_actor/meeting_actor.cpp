/*
 * Runs meeting recording as an actor. Each handle method that needs an answer wraps its arguments
 * and a one-shot reply in a command, and the actor's thread carries it out against the slot and
 * sends the result back. The thread finishes recovery before it serves its first command, so
 * requests made early wait for it. Three things can be read without a command: the recovery watch,
 * the atomic recording flag and the end mark of the thread.
 */
#include "meeting_actor/meeting_actor.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "auth_storage/auth_storage.hpp"
#include "base/logging/log.hpp"
#include "central_auth/identity.hpp"

namespace zarn::meeting_actor {
namespace {

namespace asio = boost::asio;
namespace log = logging;
using meeting_types::MeetingRecordingConfig;
using meeting_types::MeetingRecordingPhase;
using meeting_types::MeetingRecordingResult;
using meeting_types::MeetingRecordingStartResult;
using meeting_types::MeetingRecordingState;

constexpr std::string_view kTarget = "zarn_lib::meeting_actor";

// The states recovery never leaves. A failed recovery is settled too, so it releases waiters and
// lets state queries through just as a complete one does.
bool settled(MeetingRecoveryState state) {
  return state == MeetingRecoveryState::Complete || state == MeetingRecoveryState::Failed;
}

template <class T>
Result<T> refused(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Recording covers a paused session as well; the pause is known only to the session. In Stopping
// the session is out of the slot and held by handle_stop, so `session_` is null there as it is in
// Idle.
enum class SlotState { Idle, Recording, Stopping };

// The actor on its thread: the slot and the one session it may hold.
class Actor {
 public:
  Actor(const MeetingActorServices& services, std::shared_ptr<std::atomic<bool>> recording_active)
      : services_(services), recording_active_(std::move(recording_active)) {}

  asio::awaitable<void> run(runtime::Mailbox<MeetingCommand>& mailbox) {
    log::info(kTarget, "[meeting-actor] Actor started");
    const runtime::ActorExit exit = co_await runtime::serve(
        mailbox, [this](MeetingCommand command) { return handle(std::move(command)); });
    // After a shutdown command, handle() has already stopped the recording, so only the closed
    // channel needs the stop here.
    if (exit == runtime::ActorExit::ChannelClosed) {
      log::info(kTarget, "[meeting-actor] Command channel closed, shutting down");
      co_await stop_before_leaving();
    }
    log::info(kTarget, "[meeting-actor] Actor stopped");
  }

 private:
  // Each command's work is awaited to its end before its reply is sent. The outcome of the send is
  // ignored, so a caller that no longer waits does not change what the actor has done.
  asio::awaitable<runtime::ActorStep> handle(MeetingCommand command) {
    if (std::holds_alternative<ShutdownCommand>(command)) {
      log::info(kTarget, "[meeting-actor] Shutdown requested");
      co_await stop_before_leaving();
      co_return runtime::ActorStep::Stop;
    }
    if (auto* start = std::get_if<StartCommand>(&command)) {
      auto started = co_await handle_start(std::move(start->config));
      (void)start->reply.send(std::move(started));
    } else if (auto* stop = std::get_if<StopCommand>(&command)) {
      auto stopped = co_await handle_stop(std::move(stop->expected_session_id));
      (void)stop->reply.send(std::move(stopped));
    } else if (auto* pause = std::get_if<PauseCommand>(&command)) {
      (void)pause->reply.send(session_ ? session_->pause() : refused<void>(kNothingToPause));
    } else if (auto* resume = std::get_if<ResumeCommand>(&command)) {
      (void)resume->reply.send(session_ ? session_->resume() : refused<void>(kNothingToResume));
    } else if (auto* get = std::get_if<GetStateCommand>(&command)) {
      (void)get->reply.send(current_state());
    }
    co_return runtime::ActorStep::Continue;
  }

  // The one place the slot changes; the flag follows it.
  void set_slot(SlotState state, std::unique_ptr<CaptureSession> session = nullptr) {
    slot_ = state;
    session_ = std::move(session);
    // True only in Recording, which includes a pause; it is already false while a stop is still
    // writing its files.
    recording_active_->store(slot_ == SlotState::Recording, std::memory_order_seq_cst);
  }

  // Every refusal and failure returns before set_slot, so an unsuccessful start leaves the slot
  // Idle. The slot also stays Idle while the capture is starting; what keeps a second start out
  // during that await is that commands are served one at a time.
  asio::awaitable<Result<MeetingRecordingStartResult>> handle_start(MeetingRecordingConfig config) {
    if (services_.installing && services_.installing->load(std::memory_order_seq_cst))
      co_return refused<MeetingRecordingStartResult>(kInstalling);
    if (slot_ != SlotState::Idle) co_return refused<MeetingRecordingStartResult>(kAlreadyRecording);
    // Two different failures: an error while reading the account is passed on as it is, while a
    // read that succeeds without a token asks the user to sign in.
    auto token = CO_TRY(services_.accounts.current_jwt());
    if (!token) co_return refused<MeetingRecordingStartResult>(kSignIn);
    // Whatever owner the front end named, the recording belongs to the signed-in account.
    config.owner_identity = CO_TRY(central_auth::jwt_owner_identity(*token));
    auto started_session = co_await services_.capture.start(std::move(config));
    auto session = CO_TRY(std::move(started_session));
    // The identifier is taken before the session moves into the slot; afterwards the local pointer
    // is null.
    MeetingRecordingStartResult started{.session_id = session->session_id()};
    set_slot(SlotState::Recording, std::move(session));
    co_return started;
  }

  // The expected identifier keeps a late stop meant for one meeting from ending the next one. With
  // no session in the slot the comparison is skipped and the answer is kNothingToStop, whatever
  // identifier was given.
  asio::awaitable<Result<MeetingRecordingResult>> handle_stop(std::optional<std::string> expected) {
    if (expected && session_ && session_->session_id() != *expected) {
      co_return std::unexpected(fmt::format("Meeting session mismatch: expected '{}', active '{}'", *expected,
                                            session_->session_id()));
    }
    // Moved out before set_slot, whose default argument replaces `session_` with null and would
    // destroy a session still held there.
    std::unique_ptr<CaptureSession> session = std::move(session_);
    set_slot(SlotState::Stopping);
    if (!session) {
      set_slot(SlotState::Idle);
      co_return refused<MeetingRecordingResult>(kNothingToStop);
    }
    Result<MeetingRecordingResult> stopped = co_await session->stop(services_.app);
    if (!stopped && session->holds_unsaved_audio()) {
      // Kept, still stoppable, until the user has made room for what it holds.
      set_slot(SlotState::Recording, std::move(session));
      co_return stopped;
    }
    // Reached on success and on a failure that holds no audio. The session is destroyed before the
    // slot reads Idle, so a new recording cannot begin beside the remains of this one.
    session.reset();
    set_slot(SlotState::Idle);
    co_return stopped;
  }

  // A shutdown or the last handle gone: a recording still running is stopped, its result dropped.
  asio::awaitable<void> stop_before_leaving() {
    // No expected identifier is passed, so whichever session is in the slot is stopped.
    if (slot_ == SlotState::Recording) (void)co_await handle_stop(std::nullopt);
  }

  MeetingRecordingState current_state() const {
    // Tested before `session_`, which is null during a stop and would make the state read as Idle.
    if (slot_ == SlotState::Stopping) return {.phase = MeetingRecordingPhase::Processing};
    if (!session_) return {.phase = MeetingRecordingPhase::Idle};
    const MeetingRecordingConfig& config = session_->config();
    return MeetingRecordingState{
        .phase = session_->is_paused() ? MeetingRecordingPhase::Paused : MeetingRecordingPhase::Recording,
        .session_id = session_->session_id(),
        .started_at_ms = session_->started_at_ms(),
        .note_id = config.note_id,
        .title = config.title,
        .workspace_id = config.workspace_id,
    };
  }

  // Refers into ThreadOwned, which therefore has to outlive the actor.
  const MeetingActorServices& services_;
  std::shared_ptr<std::atomic<bool>> recording_active_;
  SlotState slot_ = SlotState::Idle;
  std::unique_ptr<CaptureSession> session_;
};

// Runs recovery to its end on the calling thread and leaves the watch settled: Complete on success
// or when no recovery function was given, Failed on an error. A failure does not end the thread;
// the actor goes on to serve commands.
void recover_orphans(const MeetingActorServices& services,
                     runtime::WatchSender<MeetingRecoveryState>& state) {
  Result<void> recovered = services.recover
                               ? services.recover([&state] { state.send(MeetingRecoveryState::Recovering); })
                               : Result<void>{};
  if (recovered) {
    state.send(MeetingRecoveryState::Complete);
    return;
  }
  log::error(kTarget, "[meeting-actor] Failed to recover orphaned recordings: {}", recovered.error());
  state.send(MeetingRecoveryState::Failed);
}

// What the thread owns. Members go in reverse order: the services and the watch sender first,
// then the end mark, so that whoever waits on the mark finds the thread holding nothing.
struct ThreadOwned {
  // Declaring the destructor takes away the implicit move, so moving this struct would copy the
  // pointer and both objects would mark the end. It has to be built once and stay where it is.
  struct EndMark {
    std::shared_ptr<detail::ThreadEnd> end;
    ~EndMark() { end->mark(); }
  };
  EndMark mark;
  MeetingActorServices services;
  runtime::WatchSender<MeetingRecoveryState> recovery;
  std::shared_ptr<std::atomic<bool>> recording_active;
};

asio::awaitable<void> run_thread(ThreadOwned& owned, runtime::Mailbox<MeetingCommand>& mailbox) {
  // Before the first command: commands sent meanwhile wait in the channel.
  recover_orphans(owned.services, owned.recovery);
  // A local of the coroutine, so a session it still holds is destroyed before the services in
  // `owned`.
  Actor actor(owned.services, owned.recording_active);
  co_await actor.run(mailbox);
}

}  // namespace

namespace detail {

// The flag is set under the lock so that a waiter between its test and its sleep cannot miss the
// notification.
void ThreadEnd::mark() {
  std::lock_guard lock(mu_);
  ended_ = true;
  cv_.notify_all();
}

// Returns at once when the end is already marked. The predicate absorbs spurious wake-ups, and at
// the bound its last value is the answer.
bool ThreadEnd::wait_for(std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [this] { return ended_; });
}

bool ThreadEnd::ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

}  // namespace detail

MeetingActorHandle::MeetingActorHandle(runtime::ActorHandle<MeetingCommand> handle,
                                       runtime::WatchReceiver<MeetingRecoveryState> recovery,
                                       std::shared_ptr<const std::atomic<bool>> recording_active,
                                       std::shared_ptr<const detail::ThreadEnd> thread_end)
    : handle_(std::move(handle)),
      recovery_(std::move(recovery)),
      recording_active_(std::move(recording_active)),
      thread_end_(std::move(thread_end)) {}

// `config` lives in this coroutine's frame for as long as the request is awaited, so the lambda
// may capture it by reference and move it into the command.
asio::awaitable<Result<MeetingRecordingStartResult>> MeetingActorHandle::start(
    MeetingRecordingConfig config) {
  co_return co_await handle_.request<Result<MeetingRecordingStartResult>>(
      [&config](runtime::OneshotSender<Result<MeetingRecordingStartResult>> reply) {
        return MeetingCommand(StartCommand{std::move(config), std::move(reply)});
      });
}

asio::awaitable<Result<MeetingRecordingResult>> MeetingActorHandle::stop(
    std::optional<std::string> expected_session_id) {
  co_return co_await handle_.request<Result<MeetingRecordingResult>>(
      [&expected_session_id](runtime::OneshotSender<Result<MeetingRecordingResult>> reply) {
        return MeetingCommand(StopCommand{std::move(expected_session_id), std::move(reply)});
      });
}

asio::awaitable<Result<void>> MeetingActorHandle::pause() {
  co_return co_await handle_.request<Result<void>>([](runtime::OneshotSender<Result<void>> reply) {
    return MeetingCommand(PauseCommand{std::move(reply)});
  });
}

asio::awaitable<Result<void>> MeetingActorHandle::resume() {
  co_return co_await handle_.request<Result<void>>([](runtime::OneshotSender<Result<void>> reply) {
    return MeetingCommand(ResumeCommand{std::move(reply)});
  });
}

// Refuses during recovery instead of queueing: the thread serves nothing until recovery returns,
// so the query would hang for that long. Start, stop, pause and resume have no such check and do
// wait.
asio::awaitable<Result<MeetingRecordingState>> MeetingActorHandle::get_state() {
  if (!settled(recovery_state())) co_return refused<MeetingRecordingState>(kRecovering);
  co_return co_await handle_.request<MeetingRecordingState>(
      [](runtime::OneshotSender<MeetingRecordingState> reply) {
        return MeetingCommand(GetStateCommand{std::move(reply)});
      });
}

// The command carries no reply, so completion here does not mean the recording has been stopped;
// wait_for_thread_end tells that.
asio::awaitable<void> MeetingActorHandle::shutdown() { (void)co_await handle_.send(ShutdownCommand{}); }

// Waits on its own copy of the receiver, so callers waiting at the same time do not share one. A
// failed recovery still counts as ready; an error comes back only when the wait itself fails.
asio::awaitable<Result<void>> MeetingActorHandle::wait_until_ready() {
  runtime::WatchReceiver<MeetingRecoveryState> recovery = recovery_;
  auto ready = co_await recovery.wait_for(settled);
  if (!ready) co_return refused<void>(kRecoveryStopped);
  co_return Result<void>{};
}

MeetingRecoveryState MeetingActorHandle::recovery_state() const {
  // Read before the value: a thread seen ended has dropped its sender, so an unsettled value then
  // is final.
  const bool ended = thread_end_->ended();
  const MeetingRecoveryState state = recovery_.borrow();
  if (settled(state) || !ended) return state;
  // For example, a thread that ended while the watch still said Checking is reported as Failed, so
  // a caller polling this does not wait for ever.
  return MeetingRecoveryState::Failed;
}

bool MeetingActorHandle::recording_active() const {
  return recording_active_->load(std::memory_order_seq_cst);
}

bool MeetingActorHandle::wait_for_thread_end(std::chrono::milliseconds bound) const {
  return thread_end_->wait_for(bound);
}

std::shared_ptr<MeetingActorHandle> spawn_meeting_actor(MeetingActorServices services) {
  auto [recovery_tx, recovery_rx] = runtime::watch(MeetingRecoveryState::Checking);
  auto recording_active = std::make_shared<std::atomic<bool>>(false);
  auto thread_end = std::make_shared<detail::ThreadEnd>();
  // Built in place: a moved-from copy would set the end mark as it goes.
  std::unique_ptr<ThreadOwned> owned(new ThreadOwned{
      .mark = {thread_end},
      .services = std::move(services),
      .recovery = std::move(recovery_tx),
      .recording_active = recording_active,
  });
  runtime::ActorOptions options{
      .thread_name = "meeting-actor",
      .capacity = 16,
      .not_running_text = std::string(kNotRunning),
      .stopped_text = std::string(kStopped),
      .on_failure =
          [](runtime::ActorFailure kind, std::string_view what) {
            if (kind == runtime::ActorFailure::RuntimeUnavailable) {
              log::error(kTarget, "failed to create meeting actor runtime: {}", what);
            } else {
              log::error(kTarget, "[meeting-actor] Actor failed: {}", what);
            }
          },
  };
  // Only the pointer moves into the callable; ThreadOwned stays at its address, and the coroutine
  // refers to it there. Destroying the callable is what releases the services and sets the end
  // mark.
  auto handle = runtime::spawn_actor<MeetingCommand>(
      std::move(options), [owned = std::move(owned)](runtime::Mailbox<MeetingCommand>& mailbox) mutable {
        return run_thread(*owned, mailbox);
      });
  if (!handle) {
    std::fprintf(stderr, "failed to spawn meeting actor thread: %s\n", handle.error().c_str());
    log::error(kTarget, "failed to spawn meeting actor thread: {}", handle.error());
    std::abort();
  }
  return std::make_shared<MeetingActorHandle>(std::move(*handle), std::move(recovery_rx),
                                              std::move(recording_active), std::move(thread_end));
}

}  // namespace zarn::meeting_actor
