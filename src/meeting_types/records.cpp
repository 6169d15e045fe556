/*
 * Builds the JSON replies of the recording commands, one `write_json` overload per type. Each
 * object starts empty and gets its keys in the order of the pushes. The enumerations go through
 * `to_string`, so the replies built here take their spelling from one place. An empty optional is
 * written in one of two ways, as a key holding null or as no key at all, and a reader of the reply
 * can tell the two apart.
 */
#include "meeting_types/records.hpp"

#include "base/json/write.hpp"

namespace zarn::meeting_types {

std::string_view to_string(MeetingRecordingPhase phase) {
  switch (phase) {
    case MeetingRecordingPhase::idle:
      return "idle";
    case MeetingRecordingPhase::recording:
      return "recording";
    case MeetingRecordingPhase::paused:
      return "paused";
    case MeetingRecordingPhase::processing:
      return "processing";
  }
  // Reached only by a value outside the four enumerators, such as one cast from an integer. With
  // no `default` in the switch, a compiler can warn when a new phase has no case.
  return "idle";
}

std::string_view to_string(MeetingRecoveryState state) {
  switch (state) {
    case MeetingRecoveryState::checking:
      return "checking";
    case MeetingRecoveryState::recovering:
      return "recovering";
    case MeetingRecoveryState::complete:
      return "complete";
    case MeetingRecoveryState::failed:
      return "failed";
  }
  return "checking";
}

json::Value write_json(MeetingRecordingPhase phase) { return json::Value(to_string(phase)); }

json::Value write_json(MeetingRecoveryState state) { return json::Value(to_string(state)); }

json::Value write_json(const MeetingRecordingState& s) {
  json::Value out = json::Value::object();
  out.push("phase", write_json(s.phase));
  out.push("sessionId", json::to_value(s.sessionId));
  out.push("startedAtMs", json::to_value(s.startedAtMs));
  out.push("noteId", json::to_value(s.noteId));
  out.push("title", json::to_value(s.title));
  out.push("workspaceId", json::to_value(s.workspaceId));
  return out;
}

json::Value write_json(const MeetingRecordingStartResult& r) {
  json::Value out = json::Value::object();
  out.push("sessionId", json::Value(r.sessionId));
  return out;
}

json::Value write_json(const MeetingRecordingResult& r) {
  json::Value out = json::Value::object();
  out.push("meetingSessionId", json::Value(r.meetingSessionId));
  out.push("micAudioPath", json::Value(r.micAudioPath));
  out.push("systemAudioPath", json::Value(r.systemAudioPath));
  if (r.stereoAudioPath) out.push("stereoAudioPath", json::Value(*r.stereoAudioPath));
  out.push("durationMs", json::Value(r.durationMs));
  // An empty peak keeps its key and holds null, while a measured 0.0 is written as a number, so
  // silence and no measurement stay apart.
  out.push("micPeakLevel", r.micPeakLevel ? json::write_f32(*r.micPeakLevel) : json::Value());
  out.push("micStreamError", json::Value(r.micStreamError));
  out.push("systemPeakLevel", r.systemPeakLevel ? json::write_f32(*r.systemPeakLevel) : json::Value());
  out.push("systemCaptureError", json::Value(r.systemCaptureError));
  if (r.micTranscription) out.push("micTranscription", *r.micTranscription);
  if (r.systemTranscription) out.push("systemTranscription", *r.systemTranscription);
  return out;
}

json::Value write_json(const RecoveredMeetingRecording& r) {
  json::Value out = json::Value::object();
  out.push("meetingSessionId", json::Value(r.meetingSessionId));
  out.push("micAudioPath", json::Value(r.micAudioPath));
  out.push("systemAudioPath", json::Value(r.systemAudioPath));
  // Pushed even when empty, unlike in the stop result above, which drops the key.
  out.push("stereoAudioPath", json::to_value(r.stereoAudioPath));
  out.push("durationMs", json::to_value(r.durationMs));
  out.push("startedAt", json::Value(r.startedAt));
  out.push("config", r.config ? write_json(*r.config) : json::Value());
  return out;
}

}  // namespace zarn::meeting_types
