#pragma once

// The records that carry a meeting's transcript through the job runner, the reading of the
// transcription settings a job keeps from the moment its meeting was recorded, the two small
// answers the transcript sources read, and the dictionary's replace mappings for the batch
// endpoint.
// Compact writers; readers skip unknown members and refuse repeated ones.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.hpp"
#include "base/result/result.hpp"
#include "llm/records.hpp"
#include "meeting_job_runner/step_error.hpp"
#include "meeting_types/transcription_request.hpp"
#include "transcription/file_transcription.hpp"
#include "transcription/records.hpp"
#include "worker_settings/worker_settings.hpp"

namespace zarn::meeting_job_runner {

struct MergedSegment {
  double end = 0;
  std::string speaker;
  std::string speakerId;
  double start = 0;
  std::string text;
  friend bool operator==(const MergedSegment&, const MergedSegment&) = default;
};

constexpr auto describe(json::Tag<MergedSegment>) {
  using S = MergedSegment;
  return json::record<S>("MergedSegment", json::field("end", &S::end), json::field("speaker", &S::speaker),
                         json::field("speakerId", &S::speakerId), json::field("start", &S::start),
                         json::field("text", &S::text))
      .objects_only();
}

// A meeting's speaker-separated transcript; `duration` in milliseconds.
struct BuiltTranscript {
  std::string combinedTranscript;
  std::optional<std::uint64_t> duration;
  std::optional<std::string> micTranscript;
  std::optional<std::string> systemTranscript;
  std::vector<MergedSegment> segments;
  std::uint64_t wordCount = 0;
  friend bool operator==(const BuiltTranscript&, const BuiltTranscript&) = default;
};

constexpr auto describe(json::Tag<BuiltTranscript>) {
  using B = BuiltTranscript;
  return json::record<B>("BuiltTranscript", json::field("combinedTranscript", &B::combinedTranscript),
                         json::field("duration", &B::duration).or_default().omit_when_none(),
                         json::field("micTranscript", &B::micTranscript).or_default().omit_when_none(),
                         json::field("systemTranscript", &B::systemTranscript).or_default().omit_when_none(),
                         json::field("segments", &B::segments), json::field("wordCount", &B::wordCount))
      .objects_only();
}

inline constexpr std::string_view kDefaultLanguage = "en";
std::string default_language();

// A job's stored transcription settings.
using meeting_types::TranscriptionRequest;

// The download addresses of a meeting record's stored audio.
struct MeetingAudioUrls {
  std::string micUrl;
  std::string systemUrl;
  std::optional<std::string> stereoUrl;
  friend bool operator==(const MeetingAudioUrls&, const MeetingAudioUrls&) = default;
};

constexpr auto describe(json::Tag<MeetingAudioUrls>) {
  using U = MeetingAudioUrls;
  return json::record<U>("MeetingAudioUrls", json::field("micUrl", &U::micUrl),
                         json::field("systemUrl", &U::systemUrl),
                         json::field("stereoUrl", &U::stereoUrl).or_default())
      .objects_only();
}

// The realtime transcripts saved when the meeting stopped; either may be missing.
struct RealtimePair {
  std::optional<transcription::TranscriptionResult> mic;
  std::optional<transcription::TranscriptionResult> system;
  friend bool operator==(const RealtimePair&, const RealtimePair&) = default;
};

constexpr auto describe(json::Tag<RealtimePair>) {
  using P = RealtimePair;
  return json::record<P>("RealtimePair", json::field("mic", &P::mic).or_default(),
                         json::field("system", &P::system).or_default())
      .objects_only();
}

// "Bad journaled transcript: {}" with the reader's message.
Result<BuiltTranscript> parse_built_transcript(std::string_view text);
std::string write_built_transcript(const BuiltTranscript& transcript);

// Absent or blank: "Missing transcription settings required to retry"; unreadable: "Bad
// transcription settings: {}". Both are retried.
StepResult<TranscriptionRequest> parse_transcription_request(const std::optional<std::string>& text);

// The reader's message (which names the struct) on failure.
Result<MeetingAudioUrls> read_meeting_audio_urls(std::string_view text);
Result<RealtimePair> read_realtime_pair(std::string_view text);

// Runs of white space become one blank, the ends are trimmed; nothing left is none.
std::optional<std::string> normalize_deepgram_replace_text(std::string_view text);

inline constexpr std::size_t kMaxReplaceMappings = 50;
inline constexpr std::size_t kMaxReplacePhraseChars = 64;
inline constexpr std::size_t kMaxReplacementChars = 80;

// "{phrase}:{replacement}" with the phrase lower-cased: at most 50, first spelling of a phrase
// wins, single words under 4 characters and case-only changes skipped, lengths in scalar values.
std::vector<std::string> build_deepgram_replace_mappings(
    const std::vector<llm::DictionaryCorrection>& corrections);

}  // namespace zarn::meeting_job_runner
