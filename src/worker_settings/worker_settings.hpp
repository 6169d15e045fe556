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

// The transcription settings sent with every request to the transcription service. Only ever
// written; nothing reads it back.
struct WorkerSettings {
  bool useCapitalization = false;
  bool usePunctuation = false;
  bool useSpokenPunctuation = false;
  PunctuationStyle punctuationStyle = PunctuationStyle::Full;
  bool useParagraphs = false;
  bool removeFillerWords = false;
  TranscriptionMode mode = TranscriptionMode::Standard;
  std::vector<std::string> dictionaryHints;
  std::vector<llm::DictionaryCorrection> dictionaryCorrections;
  std::optional<llm::TranscriptionContext> context;
  std::optional<std::string> profileType;
  std::optional<std::string> englishAccent;
  std::optional<std::string> editSelection;
};

// "context" only when present, "profileType" always (null when absent), "englishAccent" and
// "editSelection" only when present; every other member always.
constexpr auto describe(json::Tag<WorkerSettings>) {
  using W = WorkerSettings;
  return json::record<W>(
      "WorkerSettings", json::field("useCapitalization", &W::useCapitalization),
      json::field("usePunctuation", &W::usePunctuation),
      json::field("useSpokenPunctuation", &W::useSpokenPunctuation),
      json::field("punctuationStyle", &W::punctuationStyle), json::field("useParagraphs", &W::useParagraphs),
      json::field("removeFillerWords", &W::removeFillerWords), json::field("mode", &W::mode),
      json::field("dictionaryHints", &W::dictionaryHints),
      json::field("dictionaryCorrections", &W::dictionaryCorrections),
      json::field("context", &W::context).omit_when_none(), json::field("profileType", &W::profileType),
      json::field("englishAccent", &W::englishAccent).omit_when_none(),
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
