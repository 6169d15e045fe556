#include "meeting_types/config.hpp"

#include <array>
#include <utility>

#include "base/result/result.hpp"

namespace zarn::meeting_types {

namespace {

constexpr std::array<std::pair<std::string_view, PunctuationStyle>, 2> kStyles{{
    {"full", PunctuationStyle::full},
    {"light", PunctuationStyle::light},
}};

json::Result<std::optional<PunctuationStyle>> read_optional_style(const json::Value& v) {
  if (v.is_null()) return std::optional<PunctuationStyle>{};
  return std::optional<PunctuationStyle>(TRY(read_punctuation_style(v)));
}

}  // namespace

PunctuationStyle effective_punctuation_style(const MeetingRecordingConfig& config) {
  if (config.punctuationStyle) return *config.punctuationStyle;
  return config.useParagraphs ? PunctuationStyle::full : PunctuationStyle::light;
}

json::Result<PunctuationStyle> read_punctuation_style(const json::Value& v) {
  return json::read_enum(v, kStyles);
}

json::Value write_punctuation_style(PunctuationStyle style) {
  return json::Value(style == PunctuationStyle::full ? "full" : "light");
}

json::Result<MeetingRecordingConfig> read_json(const json::Value& v, json::Tag<MeetingRecordingConfig>) {
  MeetingRecordingConfig out;
  using json::Missing;
  // deviceId, language and workspaceId keep the plain optional rule: none when missing from an
  // object, a required position in the array form.
  TRY(json::StructReader("MeetingRecordingConfig")
          .field("ownerIdentity", out.ownerIdentity, Missing::Default)
          .field("deviceId", out.deviceId)
          .field("language", out.language)
          .field("workspaceId", out.workspaceId)
          .field("noteId", out.noteId, Missing::Default)
          .field("title", out.title, Missing::Default)
          .field("useCapitalization", out.useCapitalization, Missing::Default)
          .field("usePunctuation", out.usePunctuation, Missing::Default)
          .field_with("punctuationStyle", out.punctuationStyle, read_optional_style, Missing::Default)
          .field("useParagraphs", out.useParagraphs, Missing::Default)
          .field("removeFillerWords", out.removeFillerWords, Missing::Default)
          .field("onlineModelId", out.onlineModelId, Missing::Default)
          .field("dictionaryHints", out.dictionaryHints, Missing::Default)
          .field("dictionaryCorrections", out.dictionaryCorrections, Missing::Default)
          .field("meetingEchoCancellation", out.meetingEchoCancellation, Missing::Default)
          .read(v));
  return out;
}

json::Result<std::optional<MeetingRecordingConfig>> read_optional_config_text(std::string_view text) {
  const json::Value parsed = TRY(json::parse(text));
  if (parsed.is_null()) return std::optional<MeetingRecordingConfig>{};
  return std::optional<MeetingRecordingConfig>(TRY(json::read_value<MeetingRecordingConfig>(parsed)));
}

json::Value write_json(const MeetingRecordingConfig& c) {
  json::Value out = json::Value::object();
  out.push("ownerIdentity", json::to_value(c.ownerIdentity));
  out.push("deviceId", json::to_value(c.deviceId));
  out.push("language", json::to_value(c.language));
  out.push("workspaceId", json::to_value(c.workspaceId));
  out.push("noteId", json::to_value(c.noteId));
  out.push("title", json::to_value(c.title));
  out.push("useCapitalization", json::Value(c.useCapitalization));
  out.push("usePunctuation", json::Value(c.usePunctuation));
  out.push("punctuationStyle",
           c.punctuationStyle ? write_punctuation_style(*c.punctuationStyle) : json::Value());
  out.push("useParagraphs", json::Value(c.useParagraphs));
  out.push("removeFillerWords", json::Value(c.removeFillerWords));
  out.push("onlineModelId", json::to_value(c.onlineModelId));
  out.push("dictionaryHints", json::to_value(c.dictionaryHints));
  out.push("dictionaryCorrections", json::to_value(c.dictionaryCorrections));
  out.push("meetingEchoCancellation", json::Value(c.meetingEchoCancellation));
  return out;
}

std::string to_compact_json(const MeetingRecordingConfig& config) { return json::dump(write_json(config)); }

std::string to_pretty_json(const MeetingRecordingConfig& config) {
  return json::dump_pretty(write_json(config));
}

}  // namespace zarn::meeting_types
