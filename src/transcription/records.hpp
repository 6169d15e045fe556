/*
 * Pairs plain structs with compile-time descriptions that tell the JSON layer how to read and
 * write them. A describe function, picked by its Tag argument, ties a JSON name to a struct member
 * and says what may be absent and which reader converts the value. Text enters through
 * parse_record, which yields a filled struct or a printable error. The readers declared first are
 * plugged into fields where numbers may come as text. The two write functions build request bodies
 * without going through the descriptions.
 */
#pragma once

// The JSON records exchanged with the transcription service and the front end about transcripts,
// meeting summaries, batch transcription and text snippets. Compact writers, strict readers (see
// base/json/record.hpp): unknown members skipped, repeated ones refused.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"
#include "base/json/value.hpp"

namespace zarn::transcription {

// The service may send a number as a JSON number or as decimal text; these read either.
json::Result<double> read_f64_number_or_string(const json::Value& v);
json::Result<std::int32_t> read_i32_number_or_string(const json::Value& v);
// Null gives a successful result that holds an empty optional, so callers must tell three outcomes
// apart: an error, no value, and a value.
json::Result<std::optional<std::uint64_t>> read_optional_u64_number_or_string(const json::Value& v);
json::Result<double> read_f64_number_or_string_or_zero(const json::Value& v);
json::Result<std::int32_t> read_i32_number_or_string_or_zero(const json::Value& v);
// Elements may mix numbers and decimal text; each must fit i32.
json::Result<std::vector<std::int32_t>> read_i32_list_number_or_string_or_empty(const json::Value& v);

// A timed piece of a transcript. The defaults of 0 stand in for members the service may leave out,
// so a 0 in `temperature` or `noSpeechProb` can mean either a real zero or no value sent.
struct GroqSegment {
  std::int32_t id = 0;
  std::int32_t seek = 0;
  double start = 0;
  double end = 0;
  std::string text;
  // Text here, whereas BatchTranscribeUtterance holds its speaker as an integer; the two can't be
  // assigned to each other without a conversion.
  std::optional<std::string> speaker;
  std::vector<std::int32_t> tokens;
  double temperature = 0;
  double avgLogprob = 0;
  double compressionRatio = 0;
  double noSpeechProb = 0;
  friend bool operator==(const GroqSegment&, const GroqSegment&) = default;
};

// `id`, `start`, `end` and `text` carry no default. The numeric ones among them use the readers
// that refuse null, since a segment without its times can't be placed. The defaulted numbers use
// the readers that also take null, so an explicit null ends as 0 or an empty list. The aliases
// admit the snake case spelling beside the camel case one.
constexpr auto describe(json::Tag<GroqSegment>) {
  using S = GroqSegment;
  return json::record<S>(
             "GroqSegment", json::field("id", &S::id).read_with(read_i32_number_or_string),
             json::field("seek", &S::seek).or_default().read_with(read_i32_number_or_string_or_zero),
             json::field("start", &S::start).read_with(read_f64_number_or_string),
             json::field("end", &S::end).read_with(read_f64_number_or_string), json::field("text", &S::text),
             json::field("speaker", &S::speaker).omit_when_none(),
             json::field("tokens", &S::tokens)
                 .or_default()
                 .read_with(read_i32_list_number_or_string_or_empty),
             json::field("temperature", &S::temperature)
                 .or_default()
                 .read_with(read_f64_number_or_string_or_zero),
             json::field("avgLogprob", &S::avgLogprob)
                 .alias("avg_logprob")
                 .or_default()
                 .read_with(read_f64_number_or_string_or_zero),
             json::field("compressionRatio", &S::compressionRatio)
                 .alias("compression_ratio")
                 .or_default()
                 .read_with(read_f64_number_or_string_or_zero),
             json::field("noSpeechProb", &S::noSpeechProb)
                 .alias("no_speech_prob")
                 .or_default()
                 .read_with(read_f64_number_or_string_or_zero))
      .objects_only();
}

// A finished transcript. `duration` and `wordCount` in milliseconds and words.
struct TranscriptionResult {
  std::string text;
  // Whole milliseconds; empty means that no duration is known, which differs from a known 0.
  std::optional<std::uint64_t> duration;
  // Empty and present with no elements are different states, and the default comparison below
  // treats them as unequal.
  std::optional<std::vector<GroqSegment>> segments;
  std::optional<std::string> language;
  std::optional<std::string> task;
  std::optional<std::string> summary;
  std::optional<std::uint64_t> wordCount;
  // Kept as a raw JSON value, so its content passes through without being checked against a
  // structure.
  std::optional<json::Value> metadata;
  friend bool operator==(const TranscriptionResult&, const TranscriptionResult&) = default;
};

// `duration` accepts 1500, "1500" and null through its own reader, but not 1500.5. It is the one
// optional member here without omit_when_none; the others are left out of the output when empty.
// `wordCount` has no such reader, so the tolerance for numbers as text doesn't extend to it.
constexpr auto describe(json::Tag<TranscriptionResult>) {
  using R = TranscriptionResult;
  return json::record<R>("TranscriptionResult", json::field("text", &R::text),
                         json::field("duration", &R::duration)
                             .or_default()
                             .read_with(read_optional_u64_number_or_string)
                             .type_name("option<u64>"),
                         json::field("segments", &R::segments).or_default().omit_when_none(),
                         json::field("language", &R::language).or_default().omit_when_none(),
                         json::field("task", &R::task).or_default().omit_when_none(),
                         json::field("summary", &R::summary).or_default().omit_when_none(),
                         json::field("wordCount", &R::wordCount).or_default().omit_when_none(),
                         json::field("metadata", &R::metadata).or_default().omit_when_none())
      .objects_only();
}

// One stretch of a meeting transcript handed to the summary; `end` comes before `start`.
struct MeetingSummarySegment {
  double end = 0;
  std::optional<std::string> speaker;
  double start = 0;
  std::string text;
  // Memberwise, so the times are compared as exact doubles: 0.1 + 0.2 and 0.3 count as different.
  friend bool operator==(const MeetingSummarySegment&, const MeetingSummarySegment&) = default;
};

// The order of the fields follows the struct and matches what write_meeting_summary_request pushes
// by hand. A member added here must be added there too, or the request will not carry it.
constexpr auto describe(json::Tag<MeetingSummarySegment>) {
  using S = MeetingSummarySegment;
  return json::record<S>("MeetingSummarySegment", json::field("end", &S::end),
                         json::field("speaker", &S::speaker).omit_when_none(),
                         json::field("start", &S::start), json::field("text", &S::text));
}

// The input of write_meeting_summary_request, which keeps the segments in the order given and
// sorts nothing.
struct GenerateMeetingSummaryOptions {
  std::vector<MeetingSummarySegment> segments;
  std::optional<std::string> title;
};

constexpr auto describe(json::Tag<GenerateMeetingSummaryOptions>) {
  using O = GenerateMeetingSummaryOptions;
  return json::record<O>("GenerateMeetingSummaryOptions", json::field("segments", &O::segments),
                         json::field("title", &O::title).or_default().omit_when_none());
}

struct MeetingSummaryResult {
  std::string summary;
};

// `summary` has no default and isn't optional, so an answer without it is not turned into an empty
// summary.
constexpr auto describe(json::Tag<MeetingSummaryResult>) {
  return json::record<MeetingSummaryResult>("MeetingSummaryResult",
                                            json::field("summary", &MeetingSummaryResult::summary))
      .objects_only();
}

// The summary endpoint's body: the segments (members end, speaker when present, start, text)
// and the title when present.
std::string write_meeting_summary_request(const GenerateMeetingSummaryOptions& options);

// The input of write_batch_request. The empty lists need no optional, because an empty list
// already means that the member is left out of the body.
struct BatchTranscribeRequestBody {
  std::string audioUrl;
  std::optional<std::string> language;
  std::vector<std::string> keyterms;
  std::vector<std::string> replace;
};

// `language` only when present, the lists only when not empty.
std::string write_batch_request(const BatchTranscribeRequestBody& body);

// One utterance of a batch answer. `channel` and `speaker` are separate: the channel falls back to
// 0, while an unknown speaker stays empty and so can't be confused with speaker 0.
struct BatchTranscribeUtterance {
  std::uint32_t channel = 0;
  std::string transcript;
  double start = 0;
  double end = 0;
  std::optional<std::int64_t> speaker;
  friend bool operator==(const BatchTranscribeUtterance&, const BatchTranscribeUtterance&) = default;
};

// With a default on each field, an empty object reads as channel 0, empty text and times of 0.
// Code that uses the utterances must cope with such blanks.
constexpr auto describe(json::Tag<BatchTranscribeUtterance>) {
  using U = BatchTranscribeUtterance;
  return json::record<U>("BatchTranscribeUtterance", json::field("channel", &U::channel).or_default(),
                         json::field("transcript", &U::transcript).or_default(),
                         json::field("start", &U::start).or_default(),
                         json::field("end", &U::end).or_default(),
                         json::field("speaker", &U::speaker).or_default())
      .objects_only();
}

// An answer without utterances gives an empty list, not an error. `duration` and `language` are
// optional, so an absent duration can be told from a length of 0.
struct BatchTranscribeResult {
  std::vector<BatchTranscribeUtterance> utterances;
  std::optional<double> duration;
  std::optional<std::string> language;
  friend bool operator==(const BatchTranscribeResult&, const BatchTranscribeResult&) = default;
};

constexpr auto describe(json::Tag<BatchTranscribeResult>) {
  using B = BatchTranscribeResult;
  return json::record<B>("BatchTranscribeResult", json::field("utterances", &B::utterances).or_default(),
                         json::field("duration", &B::duration).or_default(),
                         json::field("language", &B::language).or_default())
      .objects_only();
}

// One text expansion: wherever `text` is found, `expansion` replaces it.
struct SnippetReplacement {
  // Optional, so the code that expands snippets can't rely on it as a key.
  std::optional<std::string> id;
  std::string text;
  std::string expansion;
  friend bool operator==(const SnippetReplacement&, const SnippetReplacement&) = default;
};

// The JSON names are given as strings apart from the member pointers, so renaming a struct member
// leaves the format unchanged, while editing a string changes it.
constexpr auto describe(json::Tag<SnippetReplacement>) {
  using S = SnippetReplacement;
  return json::record<S>("SnippetReplacement", json::field("id", &S::id), json::field("text", &S::text),
                         json::field("expansion", &S::expansion));
}

// The reader error as callers show it: the message and " at line L column C".
template <class T>
Result<T> parse_record(std::string_view text) {
  // The record type is named by the caller, as in parse_record<TranscriptionResult>(text), and
  // selects the matching describe function. The structured error is flattened to text here, so a
  // caller can show it but can no longer ask for its parts.
  auto r = json::read_text<T>(text);
  if (!r) return std::unexpected(r.error().to_string());
  // Moves the record out of the local result, which spares a copy of long transcripts and segment
  // lists.
  return std::move(*r);
}

}  // namespace zarn::transcription
