/*
 * Turns each poll's signals into the life of one meeting, from idle through candidate to active
 * and back. The decision is a pure function that returns the next state with at most one event;
 * the poll around it gathers, emits and then stores. An actor runs two coroutines on one executor:
 * one ticks and polls, the other waits for commands. Stopping sets a flag they share and cancels
 * the shared timer, so that the ticking one wakes and returns.
 */
#include "meeting_detector/detector.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>

#include "base/json/event.hpp"
#include "base/logging/log.hpp"
#include "base/runtime/actor.hpp"

namespace zarn::meeting_detector {

namespace log = logging;
namespace asio = boost::asio;
using std::chrono::duration_cast;
using std::chrono::seconds;

namespace {

// A time before 1970 gives 0, because casting a negative count to unsigned would wrap to a huge
// value.
std::uint64_t unix_ms(runtime::Clock::System::time_point t) {
  auto ms = duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Durations are judged in whole seconds.
bool lasted(Instant since, Instant now, seconds at_least) {
  return duration_cast<seconds>(now - since) >= at_least;
}

}  // namespace

Transition advance(const DetectorState& state, const DetectionSignals& signals, Instant now,
                   runtime::Clock::System::time_point wall) {
  using Idle = DetectorState::Idle;
  using Candidate = DetectorState::Candidate;
  using Active = DetectorState::Active;
  const unsigned count = signals.signal_count;
  // A single running call application, window match or unattributed microphone never confirms.
  const bool confirming = count >= 2 || (count == 1 && signals.mic_known);

  if (std::holds_alternative<Idle>(state.v)) {
    if (count == 0) return {state, {}, {}};
    // With no application named, for example an unidentified microphone, the candidate is called
    // "Unknown" with an empty bundle identifier until a later poll names one.
    return {{Candidate{signals.app.value_or(MeetingApp{"Unknown", ""}), now,
                       confirming ? std::optional(now) : std::nullopt}},
            {},
            {}};
  }
  if (const auto* c = std::get_if<Candidate>(&state.v)) {
    // One poll without a signal drops the candidate and its first_seen_at; there is no grace
    // period before confirmation.
    if (count == 0) return {{Idle{}}, {}, {}};
    MeetingApp app = signals.app.value_or(c->app);
    // Weaker signals keep the candidate and its first_seen_at but clear the confirming streak, so
    // the ten seconds must run without a break.
    if (!confirming) return {{Candidate{std::move(app), c->first_seen_at, std::nullopt}}, {}, {}};
    const Instant start = c->confirming_since.value_or(now);
    // With confirming polls at 0, 2, 4, 6 and 8 s the candidate waits; at 10 s it becomes active.
    // A poll measured at 9.99 s counts as 9 and waits for the next one.
    if (!lasted(start, now, kConfirmAfter))
      return {{Candidate{std::move(app), c->first_seen_at, start}}, {}, {}};
    // Built before app is moved into the new state below. One signal gives confidence 0.5, two
    // give 1.0, and three would give 1.5 but are capped at 1.0.
    MeetingDetectedEvent e{.app_name = app.name,
                           .bundle_id = app.bundle_id,
                           .confidence = std::min(0.5f * static_cast<float>(count), 1.0f),
                           .signal_count = signals.signal_count,
                           .detected_at_ms = unix_ms(wall)};
    return {{Active{std::move(app), c->first_seen_at, std::nullopt, signals.strong}}, std::move(e), {}};
  }
  const auto& a = std::get<Active>(state.v);
  MeetingApp app = signals.app.value_or(a.app);
  const bool strong_seen = a.strong_seen || signals.strong;
  // Once a strong signal was seen, only strong signals keep the meeting present.
  const bool present = strong_seen ? signals.strong : signals.mic_active;
  // A present poll clears quiet_since, so the thirty seconds of quiet start over.
  if (present) return {{Active{std::move(app), a.started_at, std::nullopt, strong_seen}}, {}, {}};
  const Instant since = a.quiet_since.value_or(now);
  if (!lasted(since, now, kEndAfter))
    return {{Active{std::move(app), a.started_at, since, strong_seen}}, {}, {}};
  // The duration runs from first_seen_at, carried over as started_at, so it includes the quiet
  // wait: first seen at 0 s, quiet from 600 s and ended at 630 s gives 630000 ms.
  MeetingEndedEvent e{.app_name = app.name,
                      .bundle_id = app.bundle_id,
                      .duration_ms = static_cast<std::uint64_t>(
                          duration_cast<std::chrono::milliseconds>(now - a.started_at).count()),
                      .ended_at_ms = unix_ms(wall)};
  return {{Idle{}}, {}, std::move(e)};
}

// The clock is held by reference and must outlive the detector.
MeetingDetector::MeetingDetector(DetectorLayers layers, std::shared_ptr<audio_devices::EventSink> events,
                                 runtime::Clock& clock, state::MeetingActorHandle actor)
    : gatherer_(std::move(layers)), events_(std::move(events)), clock_(clock), actor_(std::move(actor)) {}

void MeetingDetector::poll_once() {
  const bool recording_active = actor_ && actor_->recording_active();
  DetectionSignals signals = gatherer_.gather(state_.idle(), recording_active);
  // The steady time measures durations and so ignores changes to the system clock; the system time
  // only stamps events.
  Transition t = advance(state_, signals, clock_.now(), clock_.system_now());
  if (t.detected) {
    const auto& e = *t.detected;
    // A failed emit is logged and not repeated, since the state advances below either way.
    if (auto sent = events_->emit(json::EventMessage::of(e)); sent) {
      log::info(kLogTarget, "[meeting-detector] Meeting detected app='{}' bundle='{}' signals={}", e.app_name,
                e.bundle_id, e.signal_count);
    } else {
      log::warn(kLogTarget, "[meeting-detector] Failed to emit meeting-detected event: {}", sent.error());
    }
  }
  if (t.ended) {
    const auto& e = *t.ended;
    if (auto sent = events_->emit(json::EventMessage::of(e)); sent) {
      log::info(kLogTarget, "[meeting-detector] Meeting ended app='{}' bundle='{}' duration={}ms", e.app_name,
                e.bundle_id, e.duration_ms);
    } else {
      log::warn(kLogTarget, "[meeting-detector] Failed to emit meeting-ended event: {}", sent.error());
    }
  }
  state_ = std::move(t.next);
}

namespace {

enum class MeetingDetectorCommand { Shutdown };

class DetectorHandle final : public state::MeetingDetectorControl {
 public:
  explicit DetectorHandle(runtime::ActorHandle<MeetingDetectorCommand> handle) : handle_(std::move(handle)) {}
  // A detector already gone hears nothing, and nothing is reported.
  asio::awaitable<void> shutdown() override { (void)co_await handle_.send(MeetingDetectorCommand::Shutdown); }

 private:
  runtime::ActorHandle<MeetingDetectorCommand> handle_;
};

// Ticks from the first at once, every `interval`; a poll that overruns skips the ticks it missed
// instead of running them back to back.
asio::awaitable<void> tick(std::shared_ptr<MeetingDetector> detector,
                           std::shared_ptr<asio::steady_timer> timer, std::shared_ptr<bool> stopped,
                           std::chrono::milliseconds interval) {
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    timer->expires_at(next);
    boost::system::error_code ec;
    // Cancelling the timer completes the wait with an error; redirect_error stores it in ec
    // instead of throwing out of the coroutine.
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // The flag decides, not ec: a wait that had already expired when the timer was cancelled still
    // completes without an error.
    if (*stopped) co_return;
    detector->poll_once();
    const auto now = std::chrono::steady_clock::now();
    next += interval;
    // With a 2 s interval, a tick due at 0 s whose poll ends at 5 s gives 2 s, then adds 2 * (3 /
    // 2 + 1) = 4 s, so the next is at 6 s. The + 1 keeps it later than now.
    if (next <= now) next += interval * ((now - next) / interval + 1);
  }
}

// The detector pointer and interval are copied into the coroutine frame, but mailbox stays a
// reference and must outlive it.
asio::awaitable<void> run(std::shared_ptr<MeetingDetector> detector,
                          runtime::Mailbox<MeetingDetectorCommand>& mailbox,
                          std::chrono::milliseconds interval) {
  log::info(kLogTarget, "[meeting-detector] Actor started");
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex);
  auto stopped = std::make_shared<bool>(false);
  asio::co_spawn(ex, tick(detector, timer, stopped, interval), asio::detached);
  for (;;) {
    auto command = co_await mailbox.recv();
    if (!command) {
      log::info(kLogTarget, "[meeting-detector] Command channel closed, shutting down");
      break;
    }
    if (*command == MeetingDetectorCommand::Shutdown) {
      log::info(kLogTarget, "[meeting-detector] Shutdown requested");
      break;
    }
  }
  *stopped = true;
  timer->cancel();
  // The state goes with the detector: a meeting still active gets no "meeting-ended".
  log::info(kLogTarget, "[meeting-detector] Actor stopped");
}

}  // namespace

state::MeetingDetectorHandle MeetingDetector::spawn(std::unique_ptr<MeetingDetector> detector,
                                                    std::chrono::milliseconds interval) {
  // Shared ownership lets the start function below be copied and keeps the detector alive for both
  // coroutines.
  std::shared_ptr<MeetingDetector> shared(std::move(detector));
  auto handle = runtime::spawn_actor<MeetingDetectorCommand>(
      runtime::ActorOptions{.thread_name = "meeting-detector",
                            .capacity = 8,
                            .on_failure =
                                [](runtime::ActorFailure kind, std::string_view what) {
                                  if (kind == runtime::ActorFailure::RuntimeUnavailable)
                                    log::error(kLogTarget, "failed to create meeting detector runtime: {}",
                                               what);
                                  else
                                    log::error(kLogTarget, "[meeting-detector] Actor failed: {}", what);
                                }},
      [shared, interval](runtime::Mailbox<MeetingDetectorCommand>& mailbox) {
        return run(shared, mailbox, interval);
      });
  if (!handle) {
    std::fprintf(stderr, "failed to spawn meeting detector thread: %s\n", handle.error().c_str());
    log::error(kLogTarget, "failed to spawn meeting detector thread: {}", handle.error());
    std::abort();
  }
  return std::make_shared<DetectorHandle>(std::move(*handle));
}

// Works on the caller's process table alone and touches none of a detector's state.
std::optional<CallAppInfo> detect_active_call_app(platform::workspace::ProcessTable& processes) {
  auto detection = detect_call_app_signals_impl(processes);
  if (!detection.app) return std::nullopt;
  return CallAppInfo{detection.app->name, detection.app->bundle_id};
}

}  // namespace zarn::meeting_detector
