#pragma once

// The meeting phase as the callers outside meeting recording ask it (the dictation start, its hog
// cleanup, the device change): through the shared state's actor handle, each question bounded so
// that a meeting stop holding the actor cannot hold them.

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "base/result/result.hpp"
#include "meeting_types/records.hpp"
#include "state/actors.hpp"

namespace zarn::state {

inline constexpr std::chrono::seconds kMeetingPhaseBound{5};

// The actor's phase, or why it cannot be read: the actor's own texts, "Meeting actor not running"
// without an actor, and "Meeting actor did not answer in time" at the bound.
boost::asio::awaitable<Result<meeting_types::MeetingRecordingPhase>> ask_meeting_phase(
    MeetingActorHandle actor, std::chrono::milliseconds bound = kMeetingPhaseBound);

// The same from plain code, never a thread of the shared runtime.
Result<meeting_types::MeetingRecordingPhase> ask_meeting_phase_blocking(
    MeetingActorHandle actor, std::chrono::milliseconds bound = kMeetingPhaseBound);

// Recording or paused: a capture session holds the microphone.
bool meeting_records(meeting_types::MeetingRecordingPhase phase);

}  // namespace zarn::state
