#pragma once

// The realtime session's start message, the worker's timing figures and the two outcomes of a
// session. The transport profile is fixed: mono s16le PCM at 24000 Hz in 50 ms frames.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/result/result.hpp"
#include "llm/records.hpp"
#include "worker_settings/worker_settings.hpp"

namespace zarn::realtime {

inline constexpr std::uint32_t kTargetSampleRate = 24000;
inline constexpr std::uint32_t kFrameDurationMs = 50;
inline constexpr std::size_t kSamplesPerFrame = kTargetSampleRate * kFrameDurationMs / 1000;  // 1200
inline constexpr std::size_t kFrameBytes = 4 + 2 * kSamplesPerFrame;                          // 2404
inline constexpr std::string_view kRealtimeModel = "dictation";

struct RealtimeSessionLogMetrics {
  std::optional<std::uint64_t> finalization_wait_ms;
  std::optional<std::uint64_t> provider_connect_ms;
  std::optional<std::uint64_t> replay_attempt_count;
  std::optional<std::string> session_id;

  // Members of the wrong JSON type are left unset; nothing fails.
  static RealtimeSessionLogMetrics from_realtime_value(const json::Value* realtime);
  // "metadata"."realtime" of a result's "data".
  static RealtimeSessionLogMetrics from_response_data(const json::Value& data);
  // "realtime" of an error message, the top-level "sessionId" standing in for a missing id.
  static RealtimeSessionLogMetrics from_error_payload(const json::Value& message);

  friend bool operator==(const RealtimeSessionLogMetrics&, const RealtimeSessionLogMetrics&) = default;
};

struct RealtimeUploadResult {
  std::optional<std::uint64_t> duration_ms;
  RealtimeSessionLogMetrics metrics;
  std::string text;
  std::optional<std::string> edit_instruction;
};

enum class FileFallback { Refused, Allowed };

struct RealtimeUploadError {
  RealtimeSessionLogMetrics metrics;
  std::string message;
  FileFallback allows_file_fallback = FileFallback::Refused;

  static RealtimeUploadError retry_via_file_fallback(std::string message) {
    return {{}, std::move(message), FileFallback::Allowed};
  }
  static RealtimeUploadError without_fallback(std::string message) {
    return {{}, std::move(message), FileFallback::Refused};
  }
};

// What the start message is built from: a take's configuration, reduced to what the worker needs.
struct SessionStartInput {
  std::string language = "en";
  worker_settings::DictationSettings settings{.useCapitalization = true,
                                              .usePunctuation = true,
                                              .punctuationStyle = worker_settings::PunctuationStyle::Light};
  // Standard or Ramble; Edit when `edit_selection` is given.
  worker_settings::TranscriptionMode mode = worker_settings::TranscriptionMode::Standard;
  std::optional<llm::TranscriptionContext> context;
  std::optional<std::string> english_accent;
  std::optional<std::string> edit_selection;
};

struct RealtimeSessionStart {
  std::string start_payload;
  std::size_t settings_bytes = 0;
  std::size_t hints_count = 0;
  std::uint32_t target_sample_rate = kTargetSampleRate;
  std::uint32_t frame_duration_ms = kFrameDurationMs;
};

// The start message: {"type":"start","codec":"pcm_s16le","sampleRate":24000,"settings":"<json>",
// "model":"dictation","language":…,"temperature":"0"[,"editSelection":…]}. The selection travels
// only at the top level, never inside the settings.
Result<RealtimeSessionStart> prepare_realtime_session_start(const SessionStartInput& input);

}  // namespace zarn::realtime
