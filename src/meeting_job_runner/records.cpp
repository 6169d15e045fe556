/*
 * Reads and writes the JSON records of the job, turning parser errors into the message or retry
 * step the caller gets, and builds the dictionary's replace mappings. The readers share one
 * pattern: parse, wrap the error, move the value out. The mapping builder first cleans both sides
 * of a correction with normalize_deepgram_replace_text, so its later checks see single blanks and
 * no outer white space.
 */
#include "meeting_job_runner/records.hpp"

#include <set>

#include "base/json/write.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace zarn::meeting_job_runner {

std::string default_language() { return std::string(kDefaultLanguage); }

Result<BuiltTranscript> parse_built_transcript(std::string_view text) {
  auto r = json::read_text<BuiltTranscript>(text);
  if (!r) return std::unexpected("Bad journaled transcript: " + r.error().to_string());
  return std::move(*r);
}

std::string write_built_transcript(const BuiltTranscript& transcript) { return json::write_text(transcript); }

StepResult<TranscriptionRequest> parse_transcription_request(const std::optional<std::string>& text) {
  // Tested before parsing so that missing settings get their own message rather than a parser
  // error.
  if (!text || text::is_blank(*text))
    return std::unexpected(StepError::transient("Missing transcription settings required to retry"));
  auto r = json::read_text<TranscriptionRequest>(*text);
  if (!r)
    return std::unexpected(StepError::transient("Bad transcription settings: " + r.error().to_string()));
  return std::move(*r);
}

Result<MeetingAudioUrls> read_meeting_audio_urls(std::string_view text) {
  auto r = json::read_text<MeetingAudioUrls>(text);
  if (!r) return std::unexpected(r.error().to_string());
  return std::move(*r);
}

Result<RealtimePair> read_realtime_pair(std::string_view text) {
  auto r = json::read_text<RealtimePair>(text);
  if (!r) return std::unexpected(r.error().to_string());
  return std::move(*r);
}

std::optional<std::string> normalize_deepgram_replace_text(std::string_view text) {
  auto collapsed = text::collapse_white_space(text);
  if (collapsed.empty()) return std::nullopt;
  return collapsed;
}

std::vector<std::string> build_deepgram_replace_mappings(
    const std::vector<llm::DictionaryCorrection>& corrections) {
  std::vector<std::string> out;
  std::set<std::string> accepted;
  for (const auto& c : corrections) {
    // Counts accepted mappings, so skipped corrections use up no place.
    if (out.size() >= kMaxReplaceMappings) break;
    const auto phrase = normalize_deepgram_replace_text(c.soundsLike);
    const auto replacement = normalize_deepgram_replace_text(c.correctSpelling);
    if (!phrase || !replacement) continue;
    const auto lower = text::to_lower(*phrase);
    if (lower == text::to_lower(*replacement)) continue;
    if (accepted.contains(lower)) continue;
    const auto chars = text::code_point_count(lower);
    // A three-letter word such as "abc" is skipped, but "a b c" passes, since a blank makes it a
    // phrase.
    if (lower.find(' ') == std::string::npos && chars < 4) continue;
    if (chars > kMaxReplacePhraseChars || text::code_point_count(*replacement) > kMaxReplacementChars)
      continue;
    // Recorded after all the checks, so a correction refused for its long replacement does not
    // block a later one with the same phrase.
    accepted.insert(lower);
    // "Blue  Bird" corrected to "BlueBird" gives "blue bird:BlueBird".
    out.push_back(lower + ":" + *replacement);
  }
  return out;
}

}  // namespace zarn::meeting_job_runner
