#pragma once

// The transcription settings a meeting job keeps in its row from the moment its meeting was
// recorded: the journal writes them when the meeting stops, and the job runner reads them back
// to transcribe the audio, possibly days and versions later. One record for both, so the stored
// text and its reading cannot drift apart.

#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"
#include "base/json/value.hpp"
#include "llm/records.hpp"
#include "meeting_types/config.hpp"
#include "worker_settings/worker_settings.hpp"

namespace zarn::meeting_types {

// The initializers are what a row without the member means: rows written before a switch was
// kept read as capitalized and punctuated English without paragraphs, the style following the
// paragraphs.
struct TranscriptionRequest {
  worker_settings::DictationSettings settings{.useCapitalization = true,
                                              .usePunctuation = true,
                                              .punctuationStyle = worker_settings::PunctuationStyle::Light};
  std::string language = "en";
  std::optional<std::string> online_model_id;
  std::optional<std::string> owner_identity;

  friend bool operator==(const TranscriptionRequest&, const TranscriptionRequest&) = default;
};

// The corrections as stored: each correction's members in the byte order of their names.
json::Value write_stored_corrections(const std::vector<llm::DictionaryCorrection>& corrections);

// Written compact with every member, in the byte order of their names, an absent model or owner
// as null; read from an object only, a missing member taking the initializer's value and a
// missing or null style following the paragraphs.
constexpr auto describe(json::Tag<TranscriptionRequest>) {
  using R = TranscriptionRequest;
  using D = worker_settings::DictationSettings;
  constexpr auto settings = json::core(&R::settings);
  return json::record<R>(
             "TranscriptionRequest",
             settings(&D::dictionaryCorrections).or_default().write_with(write_stored_corrections),
             settings(&D::dictionaryHints).or_default(), json::field("language", &R::language).or_default(),
             json::field("onlineModelId", &R::online_model_id).or_default(),
             json::field("ownerIdentity", &R::owner_identity).or_default(),
             settings(&D::punctuationStyle).nullable(), settings(&D::removeFillerWords).or_default(),
             settings(&D::useCapitalization).or_default(), settings(&D::useParagraphs).or_default(),
             settings(&D::usePunctuation).or_default())
      .objects_only();
}

// The request a meeting recorded with this configuration is transcribed with: its language or
// English.
TranscriptionRequest transcription_request_for(const MeetingRecordingConfig& config);

}  // namespace zarn::meeting_types
