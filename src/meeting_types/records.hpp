#pragma once

// The replies of the meeting recording commands. They are only ever written, as compact JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "meeting_types/config.hpp"

namespace zarn::meeting_types {

enum class MeetingRecordingPhase { idle, recording, paused, processing };

enum class MeetingRecoveryState { checking, recovering, complete, failed };

// The transcript record of the transcription service, carried whole; its own module writes it
// (held here as its written JSON value).
using TranscriptionResultJson = json::Value;

struct MeetingRecordingState {
  MeetingRecordingPhase phase = MeetingRecordingPhase::idle;
  std::optional<std::string> sessionId;
  std::optional<std::uint64_t> startedAtMs;
  std::optional<std::string> noteId;
  std::optional<std::string> title;
  std::optional<std::string> workspaceId;
};

struct MeetingRecordingStartResult {
  std::string sessionId;
};

struct MeetingRecordingResult {
  std::string meetingSessionId;
  std::string micAudioPath;
  std::string systemAudioPath;
  std::optional<std::string> stereoAudioPath;
  std::uint64_t durationMs = 0;
  std::optional<float> micPeakLevel;
  bool micStreamError = false;
  std::optional<float> systemPeakLevel;
  bool systemCaptureError = false;
  std::optional<TranscriptionResultJson> micTranscription;
  std::optional<TranscriptionResultJson> systemTranscription;
};

struct RecoveredMeetingRecording {
  std::string meetingSessionId;
  std::string micAudioPath;
  std::string systemAudioPath;
  std::optional<std::string> stereoAudioPath;
  std::optional<std::uint64_t> durationMs;
  std::string startedAt;
  std::optional<MeetingRecordingConfig> config;
};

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

std::string_view to_string(MeetingRecordingPhase phase);
std::string_view to_string(MeetingRecoveryState state);

json::Value write_json(MeetingRecordingPhase phase);
json::Value write_json(MeetingRecoveryState state);
json::Value write_json(const MeetingRecordingState& state);
json::Value write_json(const MeetingRecordingStartResult& result);
json::Value write_json(const MeetingRecordingResult& result);
json::Value write_json(const RecoveredMeetingRecording& recording);

}  // namespace zarn::meeting_types
