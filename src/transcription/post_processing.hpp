#pragma once

// The back end's own text rules on a finished transcript: snippet expansion (phrases by their
// words, single words also by sound), dictionary corrections, lower case and no final period
// when capitalisation is off, trimming, the duration when the service sent none, and the word
// count. Plain functions without state.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/records.hpp"
#include "transcription/records.hpp"

namespace zarn::transcription {

struct WordToken {
  std::string normalized;  // full Unicode lower case
  std::size_t start = 0;   // byte offsets, end exclusive
  std::size_t end = 0;
};

struct ExpansionMatch {
  std::string expansion;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Runs of Unicode letters, numbers and combining marks; everything else separates words.
std::vector<WordToken> tokenize_words(std::string_view text);

// Applies increasing, non-overlapping matches.
std::string splice_expansions(std::string_view text, const std::vector<ExpansionMatch>& matches);
// The same, or none when the result would be longer than `limit` bytes (nothing past it is built).
std::optional<std::string> splice_expansions_within(std::string_view text,
                                                    const std::vector<ExpansionMatch>& matches,
                                                    std::size_t limit);

// The most a transcript grows to through snippets: expansion stops before an entry would pass it.
inline constexpr std::size_t kSnippetOutputLimit = std::size_t(1) << 20;

std::string apply_snippet_replacements(std::string_view text,
                                       const std::vector<SnippetReplacement>& replacements);

// The primary Double Metaphone key of an ASCII-letters-only word; none for anything else.
std::optional<std::string> encode_double_metaphone_safe(std::string_view word);

std::string remove_trailing_period_if_very_casual(std::string_view text, bool use_capitalization);

enum class LocalCorrections { Apply, Skip };

TranscriptionResult apply_transcription_result_post_processing(
    TranscriptionResult result, const std::vector<SnippetReplacement>& snippets, LocalCorrections corrections,
    const std::vector<llm::DictionaryCorrection>& dictionary_corrections, bool use_capitalization,
    std::optional<double> fallback_duration_secs);

// Seconds to whole milliseconds, halves away from zero; negative or undefined gives 0.
std::uint64_t seconds_to_millis(double seconds);

// Whitespace-separated words; none for an empty text.
std::optional<std::uint64_t> word_count(std::string_view text);

}  // namespace zarn::transcription
