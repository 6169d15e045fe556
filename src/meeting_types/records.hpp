/*
 * Holds the data of the recording's state, its start and stop results and a recovered recording,
 * with the tables that map the members to JSON names. The structs are plain values whose optionals
 * mark what may be missing. Each `describe` overload is picked by its `json::Tag<T>` argument and,
 * being in the same namespace as `T`, can be found by argument-dependent lookup. A new member
 * needs both a struct field and a table entry.
 */
#pragma once

// The replies of the meeting recording commands. They are only ever written, as compact JSON;
// each is described once by its field table, which gives its writer and its type export.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/record.hpp"
#include "base/json/value.hpp"
#include "meeting_types/config.hpp"

namespace zarn::meeting_types {

// Each value is paired with its lower-case JSON name in the table below; a new phase needs a pair
// there too.
enum class MeetingRecordingPhase { Idle, Recording, Paused, Processing };

enum class MeetingRecoveryState { Checking, Recovering, Complete, Failed };

// The transcript record of the transcription service, carried whole; its own module writes it
// (held here as its written JSON value).
using TranscriptionResultJson = json::Value;

// A default-constructed state is idle and, with its five optionals empty, names no session, note
// or workspace.
struct MeetingRecordingState {
  MeetingRecordingPhase phase = MeetingRecordingPhase::Idle;
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> started_at_ms;
  std::optional<std::string> note_id;
  std::optional<std::string> title;
  std::optional<std::string> workspace_id;
};

struct MeetingRecordingStartResult {
  std::string session_id;
};

struct MeetingRecordingResult {
  std::string meeting_session_id;
  std::string mic_audio_path;
  std::string system_audio_path;
  std::optional<std::string> stereo_audio_path;
  std::uint64_t duration_ms = 0;
  std::optional<float> mic_peak_level;
  bool mic_stream_error = false;
  std::optional<float> system_peak_level;
  bool system_capture_error = false;
  // Already JSON when stored here, so it is passed on without a look inside. An empty optional
  // means there is no transcript, which differs from a transcript that holds an empty value.
  std::optional<TranscriptionResultJson> mic_transcription;
  std::optional<TranscriptionResultJson> system_transcription;
};

// Close to the stop result, but the duration may be unknown here, so it is optional instead of
// starting at 0, and the start is kept as text while the live state counts it in milliseconds. It
// has no peaks, error flags or transcripts.
struct RecoveredMeetingRecording {
  std::string meeting_session_id;
  std::string mic_audio_path;
  std::string system_audio_path;
  std::optional<std::string> stereo_audio_path;
  std::optional<std::uint64_t> duration_ms;
  std::string started_at;
  std::optional<MeetingRecordingConfig> config;
};

// These texts are handed to `doc` in the tables below; the views point at string literals, which
// last as long as the program.
inline constexpr std::string_view kMeetingRecordingStateDoc =
    "Snapshot used to reconcile renderer state after a reload or duplicate command.";
inline constexpr std::string_view kMeetingRecordingStartResultDoc =
    "Result returned after starting a meeting recording";
inline constexpr std::string_view kMeetingRecordingResultDoc =
    "Result returned after stopping a meeting recording";

inline constexpr std::string_view kStereoAudioPathDoc =
    "Optional 2-channel (mic left / system right) archive path. Present when\n"
    "the stereo mux succeeded; absent otherwise (downstream tolerates absence).";
inline constexpr std::string_view kMicPeakLevelDoc =
    "Peak mic audio level (0.0 to 1.0) — can be used to detect silent/dead mic";
inline constexpr std::string_view kMicStreamErrorDoc =
    "Whether the microphone capture stream reported an error during recording.";
inline constexpr std::string_view kSystemPeakLevelDoc =
    "Peak system-audio level (0.0 to 1.0) across the full recording.";
inline constexpr std::string_view kSystemCaptureErrorDoc =
    "Whether ScreenCaptureKit failed while the recording was being finalized.";

constexpr auto describe(json::Tag<MeetingRecordingPhase>) {
  using P = MeetingRecordingPhase;
  // The names are the same four texts that `to_string` returns for the phases, so a renamed one
  // has to change in both places.
  return json::enumeration<P>(
      "MeetingRecordingPhase",
      {{"idle", P::Idle}, {"recording", P::Recording}, {"paused", P::Paused}, {"processing", P::Processing}});
}

constexpr auto describe(json::Tag<MeetingRecoveryState>) {
  using S = MeetingRecoveryState;
  return json::enumeration<S>("MeetingRecoveryState", {{"checking", S::Checking},
                                                       {"recovering", S::Recovering},
                                                       {"complete", S::Complete},
                                                       {"failed", S::Failed}});
}

// Every member always, absent ones as null.
constexpr auto describe(json::Tag<MeetingRecordingState>) {
  using S = MeetingRecordingState;
  // No field is marked `omit_when_none`, which is what keeps the key of an empty optional: a
  // reader sees `noteId` as null, not as missing.
  return json::record<S>("MeetingRecordingState", json::field("phase", &S::phase),
                         json::field("sessionId", &S::session_id),
                         json::field("startedAtMs", &S::started_at_ms), json::field("noteId", &S::note_id),
                         json::field("title", &S::title), json::field("workspaceId", &S::workspace_id))
      .doc(kMeetingRecordingStateDoc);
}

constexpr auto describe(json::Tag<MeetingRecordingStartResult>) {
  using R = MeetingRecordingStartResult;
  return json::record<R>("MeetingRecordingStartResult", json::field("sessionId", &R::session_id))
      .doc(kMeetingRecordingStartResultDoc);
}

// The stereo path and the two transcripts are left out when absent; the peaks are null then.
constexpr auto describe(json::Tag<MeetingRecordingResult>) {
  using R = MeetingRecordingResult;
  // The two transcripts get a `type_name` because their C++ type is a bare `json::Value`, which
  // does not say what it holds. Three fields are marked `omit_when_none`; the two peaks are
  // optional as well but unmarked, so their keys stay.
  return json::record<R>(
             "MeetingRecordingResult", json::field("meetingSessionId", &R::meeting_session_id),
             json::field("micAudioPath", &R::mic_audio_path),
             json::field("systemAudioPath", &R::system_audio_path),
             json::field("stereoAudioPath", &R::stereo_audio_path).omit_when_none().doc(kStereoAudioPathDoc),
             json::field("durationMs", &R::duration_ms),
             json::field("micPeakLevel", &R::mic_peak_level).doc(kMicPeakLevelDoc),
             json::field("micStreamError", &R::mic_stream_error).doc(kMicStreamErrorDoc),
             json::field("systemPeakLevel", &R::system_peak_level).doc(kSystemPeakLevelDoc),
             json::field("systemCaptureError", &R::system_capture_error).doc(kSystemCaptureErrorDoc),
             json::field("micTranscription", &R::mic_transcription)
                 .omit_when_none()
                 .type_name("option<TranscriptionResult>"),
             json::field("systemTranscription", &R::system_transcription)
                 .omit_when_none()
                 .type_name("option<TranscriptionResult>"))
      .doc(kMeetingRecordingResultDoc);
}

// Every member always, absent ones as null; the configuration as its compact object.
constexpr auto describe(json::Tag<RecoveredMeetingRecording>) {
  using R = RecoveredMeetingRecording;
  // `stereoAudioPath` is unmarked here, so without a stereo file the same key is null in this
  // reply and missing from the stop result.
  return json::record<R>(
      "RecoveredMeetingRecording", json::field("meetingSessionId", &R::meeting_session_id),
      json::field("micAudioPath", &R::mic_audio_path), json::field("systemAudioPath", &R::system_audio_path),
      json::field("stereoAudioPath", &R::stereo_audio_path), json::field("durationMs", &R::duration_ms),
      json::field("startedAt", &R::started_at), json::field("config", &R::config));
}

}  // namespace zarn::meeting_types
