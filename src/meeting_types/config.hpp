#pragma once

// The configuration a meeting recording starts with, as the front end sends it and as the
// recovery manifest keeps it. Its field table is its reader, its writer and its type export.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/record.hpp"
#include "base/json/write.hpp"
#include "llm/records.hpp"
#include "worker_settings/worker_settings.hpp"

namespace zarn::meeting_types {

using worker_settings::PunctuationStyle;

struct MeetingRecordingConfig {
  std::optional<std::string> owner_identity;
  std::optional<std::string> device_id;
  std::optional<std::string> language;
  std::optional<std::string> workspace_id;
  std::optional<std::string> note_id;
  std::optional<std::string> title;
  bool use_capitalization = true;
  bool use_punctuation = true;
  std::optional<PunctuationStyle> punctuation_style;
  bool use_paragraphs = true;
  bool remove_filler_words = false;
  std::optional<std::string> online_model_id;
  std::vector<std::string> dictionary_hints;
  std::vector<llm::DictionaryCorrection> dictionary_corrections;
  bool meeting_echo_cancellation = true;

  friend bool operator==(const MeetingRecordingConfig&, const MeetingRecordingConfig&) = default;
};

inline constexpr std::string_view kMeetingRecordingConfigDoc =
    "Configuration for starting a meeting recording";
inline constexpr std::string_view kMeetingEchoCancellationDoc =
    "Whether the meeting microphone is captured through the voice-processing unit with acoustic echo "
    "cancellation (default true). Falls back to plain capture automatically when that unit fails to "
    "initialise or start; false always uses plain capture.";

// Every member may be missing from an object and takes its default; device, language and
// workspace are the positions the array form cannot leave out. The reader takes the object or
// the positional array form; a value from json::parse reports duplicates and positions, one from
// json::parse_payload (the command argument) does not. The writer writes all fifteen members in
// declaration order.
constexpr auto describe(json::Tag<MeetingRecordingConfig>) {
  using C = MeetingRecordingConfig;
  return json::record<C>(
             "MeetingRecordingConfig", json::field("ownerIdentity", &C::owner_identity).or_default(),
             json::field("deviceId", &C::device_id), json::field("language", &C::language),
             json::field("workspaceId", &C::workspace_id), json::field("noteId", &C::note_id).or_default(),
             json::field("title", &C::title).or_default(),
             json::field("useCapitalization", &C::use_capitalization).or_default(),
             json::field("usePunctuation", &C::use_punctuation).or_default(),
             json::field("punctuationStyle", &C::punctuation_style).or_default(),
             json::field("useParagraphs", &C::use_paragraphs).or_default(),
             json::field("removeFillerWords", &C::remove_filler_words).or_default(),
             json::field("onlineModelId", &C::online_model_id).or_default(),
             json::field("dictionaryHints", &C::dictionary_hints).or_default(),
             json::field("dictionaryCorrections", &C::dictionary_corrections)
                 .or_default()
                 .type_name("list<DictionaryCorrection>"),
             json::field("meetingEchoCancellation", &C::meeting_echo_cancellation)
                 .or_default()
                 .doc(kMeetingEchoCancellationDoc))
      .doc(kMeetingRecordingConfigDoc);
}

// The style consumers use: the given one, else full with paragraphs and light without.
PunctuationStyle effective_punctuation_style(const MeetingRecordingConfig& config);

// The dictation settings a meeting is transcribed with, live and later: its switches, vocabulary
// and effective style; no spoken punctuation and no profile.
worker_settings::DictationSettings dictation_settings(const MeetingRecordingConfig& config);

// One JSON value as text: `null` gives no configuration, anything else is read as the record.
json::Result<std::optional<MeetingRecordingConfig>> read_optional_config_text(std::string_view text);

std::string to_compact_json(const MeetingRecordingConfig& config);
std::string to_pretty_json(const MeetingRecordingConfig& config);

}  // namespace zarn::meeting_types
