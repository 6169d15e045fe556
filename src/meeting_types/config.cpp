/*
 * Derives transcription settings from a meeting's configuration and converts that configuration to
 * and from JSON text. Both directions rest on the record's field table, so a new member needs an
 * entry there, and one that affects transcription must also be copied into the dictation settings
 * here.
 */
#include "meeting_types/config.hpp"

#include "base/json/parse.hpp"
#include "base/result/result.hpp"

namespace zarn::meeting_types {

PunctuationStyle effective_punctuation_style(const MeetingRecordingConfig& config) {
  if (config.punctuation_style) return *config.punctuation_style;
  return config.use_paragraphs ? PunctuationStyle::Full : PunctuationStyle::Light;
}

worker_settings::DictationSettings dictation_settings(const MeetingRecordingConfig& config) {
  // The style is filled in even when `use_punctuation` is false; the two switches are passed on
  // independently.
  return {.useCapitalization = config.use_capitalization,
          .usePunctuation = config.use_punctuation,
          .useSpokenPunctuation = false,
          .punctuationStyle = effective_punctuation_style(config),
          .useParagraphs = config.use_paragraphs,
          .removeFillerWords = config.remove_filler_words,
          .dictionaryHints = config.dictionary_hints,
          .dictionaryCorrections = config.dictionary_corrections};
}

json::Result<std::optional<MeetingRecordingConfig>> read_optional_config_text(std::string_view text) {
  const json::Value parsed = TRY(json::parse(text));
  // Null is tested before the record reader, which takes only an object or an array. Malformed
  // text has already returned as an error, so it is never mistaken for an absent configuration.
  if (parsed.is_null()) return std::optional<MeetingRecordingConfig>{};
  return std::optional<MeetingRecordingConfig>(TRY(json::read_value<MeetingRecordingConfig>(parsed)));
}

std::string to_compact_json(const MeetingRecordingConfig& config) {
  return json::dump(json::to_value(config));
}

std::string to_pretty_json(const MeetingRecordingConfig& config) {
  return json::dump_pretty(json::to_value(config));
}

}  // namespace zarn::meeting_types
