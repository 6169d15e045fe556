#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/record.hpp"
#include "base/json/write.hpp"
#include "base/result/result.hpp"
#include "llm/records.hpp"

namespace zarn::worker_settings {

// The punctuation style of a transcript, written "full" or "light".
enum class PunctuationStyle { Full, Light };

// Its wire names, once, for every record that carries a style.
constexpr auto describe(json::Tag<PunctuationStyle>) {
  return json::enumeration<PunctuationStyle>(
      "PunctuationStyle", {{"full", PunctuationStyle::Full}, {"light", PunctuationStyle::Light}});
}

enum class TranscriptionMode { Standard, Ramble, Edit, Meeting };

constexpr auto describe(json::Tag<TranscriptionMode>) {
  return json::enumeration<TranscriptionMode>("TranscriptionMode", {{"standard", TranscriptionMode::Standard},
                                                                    {"ramble", TranscriptionMode::Ramble},
                                                                    {"edit", TranscriptionMode::Edit},
                                                                    {"meeting", TranscriptionMode::Meeting}});
}

// The upper bound of the compact JSON text, in UTF-8 bytes.
inline constexpr std::size_t kHeaderLimitBytes = 6144;

// The user's transcript formatting switches, vocabulary and profile type: the dictation settings
// every transcription path carries, from the front end's options to the service. Each record
// that carries them holds them as its member `settings`, whose initializer gives that record's
// defaults.
struct DictationSettings {
  bool useCapitalization = false;
  bool usePunctuation = false;
  bool useSpokenPunctuation = false;
  PunctuationStyle punctuationStyle = PunctuationStyle::Full;
  bool useParagraphs = false;
  bool removeFillerWords = false;
  std::vector<std::string> dictionaryHints;
  std::vector<llm::DictionaryCorrection> dictionaryCorrections;
  std::optional<std::string> profileType;

  friend bool operator==(const DictationSettings&, const DictationSettings&) = default;
};

// A style nobody chose follows the paragraphs: full with them, light without.
constexpr PunctuationStyle style_for_paragraphs(const DictationSettings& s) {
  return s.useParagraphs ? PunctuationStyle::Full : PunctuationStyle::Light;
}

// The settings' wire names, once. A carrier takes each into its own table (json::core) at its
// own place, with its own rule for a member that is missing or null.
constexpr auto describe(json::Tag<DictationSettings>) {
  using D = DictationSettings;
  return json::record<D>(
      "DictationSettings", json::field("useCapitalization", &D::useCapitalization),
      json::field("usePunctuation", &D::usePunctuation),
      json::field("useSpokenPunctuation", &D::useSpokenPunctuation),
      json::field("punctuationStyle", &D::punctuationStyle).when_missing(style_for_paragraphs),
      json::field("useParagraphs", &D::useParagraphs),
      json::field("removeFillerWords", &D::removeFillerWords),
      json::field("dictionaryHints", &D::dictionaryHints),
      json::field("dictionaryCorrections", &D::dictionaryCorrections),
      json::field("profileType", &D::profileType));
}

// The transcription settings sent with every request to the transcription service. Only ever
// written; nothing reads it back.
struct WorkerSettings {
  DictationSettings settings;
  TranscriptionMode mode = TranscriptionMode::Standard;
  std::optional<llm::TranscriptionContext> context;
  std::optional<std::string> englishAccent;
  std::optional<std::string> editSelection;
};

// Every setting always, "profileType" null when absent; "context", "englishAccent" and
// "editSelection" only when present.
constexpr auto describe(json::Tag<WorkerSettings>) {
  using W = WorkerSettings;
  using D = DictationSettings;
  constexpr auto settings = json::core(&W::settings);
  return json::record<W>(
      "WorkerSettings", settings(&D::useCapitalization), settings(&D::usePunctuation),
      settings(&D::useSpokenPunctuation), settings(&D::punctuationStyle), settings(&D::useParagraphs),
      settings(&D::removeFillerWords), json::field("mode", &W::mode), settings(&D::dictionaryHints),
      settings(&D::dictionaryCorrections), json::field("context", &W::context).omit_when_none(),
      settings(&D::profileType), json::field("englishAccent", &W::englishAccent).omit_when_none(),
      json::field("editSelection", &W::editSelection).omit_when_none());
}

std::vector<std::string> sanitize_dictionary_hints(std::vector<std::string> hints);
std::vector<llm::DictionaryCorrection> sanitize_dictionary_corrections(
    std::vector<llm::DictionaryCorrection> corrections);
llm::TranscriptionContext sanitize_transcription_context_for_transport(llm::TranscriptionContext context);

// Cleans the record and writes it as compact JSON of at most 6144 bytes, dropping the screen
// text, then the context, then the corrections, then hints beyond 10, then all hints, until it
// fits. Returns the text and the hints it finally carries.
Result<std::pair<std::string, std::vector<std::string>>> into_header(WorkerSettings settings);

}  // namespace zarn::worker_settings
