#pragma once

// The meeting detector: its own thread "meeting-detector" polls the signals every two seconds,
// confirms a meeting once confirming signals lasted ten whole seconds and ends it after thirty
// whole seconds without them, telling the pages through "meeting-detected" and "meeting-ended".
// It never starts or stops a recording.

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "audio_devices/events.hpp"
#include "base/runtime/clock.hpp"
#include "meeting_detector/call_app.hpp"
#include "meeting_detector/call_apps.hpp"
#include "meeting_detector/events.hpp"
#include "meeting_detector/signals.hpp"
#include "state/actors.hpp"

namespace zarn::meeting_detector {

inline constexpr auto kPollInterval = std::chrono::seconds(2);
inline constexpr auto kConfirmAfter = std::chrono::seconds(10);
inline constexpr auto kEndAfter = std::chrono::seconds(30);

using Instant = runtime::Clock::Steady::time_point;

struct DetectorState {
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  struct Candidate {
    MeetingApp app;
    Instant first_seen_at;
    std::optional<Instant> confirming_since;
    friend bool operator==(const Candidate&, const Candidate&) = default;
  };
  struct Active {
    MeetingApp app;
    Instant started_at;
    std::optional<Instant> quiet_since;
    bool strong_seen = false;
    friend bool operator==(const Active&, const Active&) = default;
  };
  std::variant<Idle, Candidate, Active> v;

  bool idle() const { return std::holds_alternative<Idle>(v); }
};

struct Transition {
  DetectorState next;
  std::optional<MeetingDetectedEvent> detected;
  std::optional<MeetingEndedEvent> ended;
};

// The confirmation table: the next state for one poll's signals at `now`, and the event it
// sends, if any; `wall` stamps the event.
Transition advance(const DetectorState& state, const DetectionSignals& signals, Instant now,
                   runtime::Clock::System::time_point wall);

class MeetingDetector {
 public:
  // `events` goes to every window; `actor` may be empty (no meeting recording built).
  MeetingDetector(DetectorLayers layers, std::shared_ptr<audio_devices::EventSink> events,
                  runtime::Clock& clock, state::MeetingActorHandle actor);

  // One poll: gather, then advance, emitting at most one event.
  void poll_once();
  const DetectorState& state() const { return state_; }

  // Starts the thread; the process stops with "failed to spawn meeting detector thread" when it
  // cannot.
  static state::MeetingDetectorHandle spawn(std::unique_ptr<MeetingDetector> detector,
                                            std::chrono::milliseconds interval = kPollInterval);

 private:
  SignalGatherer gatherer_;
  std::shared_ptr<audio_devices::EventSink> events_;
  runtime::Clock& clock_;
  state::MeetingActorHandle actor_;
  DetectorState state_;
};

// The answer of "detect_active_call_app": the first running call application, or none.
std::optional<CallAppInfo> detect_active_call_app(platform::workspace::ProcessTable& processes);

}  // namespace zarn::meeting_detector
