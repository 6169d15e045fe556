#pragma once

// The configuration a meeting recording starts with, as the front end sends it and as the
// recovery manifest keeps it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "llm/records.hpp"
#include "worker_settings/worker_settings.hpp"

namespace zarn::meeting_types {

using worker_settings::PunctuationStyle;

struct MeetingRecordingConfig {
  std::optional<std::string> ownerIdentity;
  std::optional<std::string> deviceId;
  std::optional<std::string> language;
  std::optional<std::string> workspaceId;
  std::optional<std::string> noteId;
  std::optional<std::string> title;
  bool useCapitalization = true;
  bool usePunctuation = true;
  std::optional<PunctuationStyle> punctuationStyle;
  bool useParagraphs = true;
  bool removeFillerWords = false;
  std::optional<std::string> onlineModelId;
  std::vector<std::string> dictionaryHints;
  std::vector<llm::DictionaryCorrection> dictionaryCorrections;
  bool meetingEchoCancellation = true;

  friend bool operator==(const MeetingRecordingConfig&, const MeetingRecordingConfig&) = default;
};

inline constexpr std::string_view kMeetingRecordingConfigDoc =
    "Configuration for starting a meeting recording";
inline constexpr std::string_view kMeetingEchoCancellationDoc =
    "Whether the meeting microphone is captured through the voice-processing unit with acoustic echo "
    "cancellation (default true). Falls back to plain capture automatically when that unit fails to "
    "initialise or start; false always uses plain capture.";

// The style consumers use: the given one, else full with paragraphs and light without.
PunctuationStyle effective_punctuation_style(const MeetingRecordingConfig& config);

// "full" or "light"; anything else is an unknown variant.
json::Result<PunctuationStyle> read_punctuation_style(const json::Value& v);
json::Value write_punctuation_style(PunctuationStyle style);

// Object or positional array form, with the record reader's error texts. A value from json::parse reports
// duplicates and positions; one from json::parse_payload (the command argument) does not.
json::Result<MeetingRecordingConfig> read_json(const json::Value& v, json::Tag<MeetingRecordingConfig>);

// One JSON value as text: `null` gives no configuration, anything else is read as the record.
json::Result<std::optional<MeetingRecordingConfig>> read_optional_config_text(std::string_view text);

// All fifteen members in declaration order.
json::Value write_json(const MeetingRecordingConfig& config);
std::string to_compact_json(const MeetingRecordingConfig& config);
std::string to_pretty_json(const MeetingRecordingConfig& config);

}  // namespace zarn::meeting_types
