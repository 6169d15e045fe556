/*
 * Rewrites transcript text by finding spoken phrases and putting their expansions in place, then
 * finishes the result record. Text is cut into lower-cased words with byte offsets, matches are
 * collected against those words, and the splice functions rebuild the text from the offsets.
 * Multi-word phrases are applied one after another, then single words in one pass. Dictionary
 * corrections run through the same machinery after the snippets; case, period, white space,
 * duration and word count follow.
 */
#include "transcription/post_processing.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "base/logging/log.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "transcription/double_metaphone.hpp"
#include "transcription/service.hpp"

namespace zarn::transcription {
namespace {

// Letters, numbers and combining marks of any script count; punctuation does not, so "don't"
// splits into "don" and "t".
bool is_word_char(char32_t c) {
  if (u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)) return true;
  const auto mask = U_GET_GC_MASK(UChar32(c));
  return (mask & (U_GC_N_MASK | U_GC_M_MASK)) != 0;
}

// A phrase prepared for matching. `words` is never empty once an entry is kept, which
// find_word_replacement relies on when it reads the first word.
struct PhraseEntry {
  std::vector<std::string> words;
  std::string expansion;
  std::optional<std::string> code;  // single words only
};

// Leading line feeds survive as line breaks; other surrounding white space goes.
std::string prepare_expansion(std::string_view expansion) {
  // An expansion of nothing but white space becomes empty, and its entry is dropped later. "\n\n
  // Hi " becomes "\n\nHi".
  auto trimmed = text::trim_white_space(expansion);
  if (trimmed.empty()) return {};
  auto leading = expansion.substr(0, expansion.size() - text::trim_white_space_start(expansion).size());
  std::string out(std::size_t(std::ranges::count(leading, '\n')), '\n');
  out += trimmed;
  return out;
}

// Exact matches are tried over all entries before any phonetic one, so an entry that sounds alike
// can't beat a later one spelled the same. Within each round the first entry in the list wins.
std::optional<std::string> find_word_replacement(const std::string& word,
                                                 const std::vector<PhraseEntry>& entries) {
  for (const auto& e : entries)
    if (e.words[0] == word) return e.expansion;
  if (auto code = encode_double_metaphone_safe(word)) {
    for (const auto& e : entries)
      if (e.code == code) return e.expansion;
  }
  return std::nullopt;
}

}  // namespace

// "Hi, Bob" gives "hi" at 0 to 2 and "bob" at 4 to 7. The offsets are bytes in the original text,
// not in the lower-cased copy, whose length may differ.
std::vector<WordToken> tokenize_words(std::string_view text) {
  std::vector<WordToken> out;
  std::size_t i = 0;
  std::optional<std::size_t> start;
  auto close = [&](std::size_t end) {
    if (start) out.push_back({text::to_lower(text.substr(*start, end - *start)), *start, end});
    start.reset();
  };
  while (i < text.size()) {
    const auto cp = text::decode_utf8(text, i);
    const bool word = is_word_char(cp.value);
    if (word && !start) start = i;
    if (!word) close(i);
    // Advances by at least one byte, so a decoded length of 0 can't stall the loop.
    i += std::max<std::size_t>(cp.length, 1);
  }
  // Closes a word that runs up to the end of the text.
  close(text.size());
  return out;
}

std::string splice_expansions(std::string_view text, const std::vector<ExpansionMatch>& matches) {
  return *splice_expansions_within(text, matches, SIZE_MAX);
}

// Matches must be in ascending order and must not overlap, since the gap length is an unsigned
// subtraction from the cursor. The limit is tested before each append, and a result of exactly
// that size is allowed. With no matches the text comes back unchanged, whatever its size.
std::optional<std::string> splice_expansions_within(std::string_view text,
                                                    const std::vector<ExpansionMatch>& matches,
                                                    std::size_t limit) {
  if (matches.empty()) return std::string(text);
  std::string out;
  std::size_t cursor = 0;
  for (const auto& m : matches) {
    auto piece = text.substr(cursor, m.start - cursor);
    // Avoids a dangling space before a line break: replacing "foo" in "Say foo." with "\nX" gives
    // "Say\nX", the period being dropped by the step below.
    if (m.expansion.starts_with('\n')) piece = text::trim_white_space_end(piece);
    if (out.size() + piece.size() + m.expansion.size() > limit) return std::nullopt;
    out += piece;
    out += m.expansion;
    cursor = m.end;
    // A block inserted right before the closing period takes its place.
    if (m.expansion.find('\n') != std::string::npos && cursor < text.size() && text[cursor] == '.' &&
        text::is_blank(text.substr(cursor + 1)))
      cursor += 1;
  }
  if (out.size() + (text.size() - cursor) > limit) return std::nullopt;
  out += text.substr(cursor);
  return out;
}

namespace {

// Entries whose expansions contain their own phrases grow the text with each entry applied; the
// text as it stood before the entry that would pass the bound is kept.
std::string stop_expanding(std::string text) {
  ZARN_LOG_WARN(kLogTarget,
                "[transcribe] Snippet expansion stopped at {} bytes: the next expansion would pass {}",
                text.size(), kSnippetOutputLimit);
  return text;
}

}  // namespace

std::optional<std::string> encode_double_metaphone_safe(std::string_view word) {
  if (word.empty()) return std::nullopt;
  // Words with digits, accents or other scripts get no key and can match by spelling only.
  for (char c : word)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  auto keys = double_metaphone(word, 4);
  // Without this, words with an empty key would all match one another.
  if (keys.primary.empty()) return std::nullopt;
  return keys.primary;
}

std::string apply_snippet_replacements(std::string_view text,
                                       const std::vector<SnippetReplacement>& replacements) {
  if (replacements.empty()) return std::string(text);
  std::vector<PhraseEntry> entries;
  for (const auto& r : replacements) {
    PhraseEntry e;
    for (auto& t : tokenize_words(r.text)) e.words.push_back(std::move(t.normalized));
    e.expansion = prepare_expansion(r.expansion);
    // Drops entries with no words to look for or nothing to insert.
    if (e.words.empty() || e.expansion.empty()) continue;
    entries.push_back(std::move(e));
  }
  {
    // Longest phrases first, list order among equals (a stable sort by word count).
    std::size_t longest = 0;
    for (const auto& e : entries) longest = std::max(longest, e.words.size());
    std::vector<PhraseEntry> sorted;
    sorted.reserve(entries.size());
    // Stops before n reaches 0. An entry already moved out has an empty word list, so it can't be
    // picked a second time.
    for (std::size_t n = longest; n >= 1; --n)
      for (auto& e : entries)
        if (e.words.size() == n) sorted.push_back(std::move(e));
    entries = std::move(sorted);
  }

  std::string current(text);
  for (const auto& e : entries) {
    if (e.words.size() < 2) continue;
    // Tokenized anew for each phrase because the previous splice shifted the offsets. A later
    // phrase can therefore match text that an earlier one inserted.
    auto tokens = tokenize_words(current);
    std::vector<ExpansionMatch> matches;
    for (std::size_t i = 0; i + e.words.size() <= tokens.size();) {
      bool hit = true;
      for (std::size_t k = 0; k < e.words.size() && hit; ++k) hit = tokens[i + k].normalized == e.words[k];
      if (hit) {
        matches.push_back({e.expansion, tokens[i].start, tokens[i + e.words.size() - 1].end});
        // Steps past the whole match so that matches never overlap: the phrase "a a" matches "a a
        // a" once.
        i += e.words.size();
      } else {
        ++i;
      }
    }
    auto spliced = splice_expansions_within(current, matches, kSnippetOutputLimit);
    // Returning here also skips the remaining phrases and the single words.
    if (!spliced) return stop_expanding(std::move(current));
    current = std::move(*spliced);
  }

  std::vector<PhraseEntry> singles;
  for (const auto& e : entries) {
    if (e.words.size() != 1) continue;
    auto s = e;
    s.code = encode_double_metaphone_safe(s.words[0]);
    singles.push_back(std::move(s));
  }
  if (singles.empty()) return current;
  // All single words are matched against the same text in one pass, so one single-word expansion
  // is not expanded by another.
  std::vector<ExpansionMatch> matches;
  for (const auto& t : tokenize_words(current))
    if (auto x = find_word_replacement(t.normalized, singles)) matches.push_back({*x, t.start, t.end});
  auto spliced = splice_expansions_within(current, matches, kSnippetOutputLimit);
  if (!spliced) return stop_expanding(std::move(current));
  return std::move(*spliced);
}

std::string remove_trailing_period_if_very_casual(std::string_view text, bool use_capitalization) {
  if (use_capitalization) return std::string(text);
  auto trimmed = text::trim_white_space_end(text);
  // Takes off one period only: "ok. " becomes "ok", while "wait..." becomes "wait..".
  if (trimmed.ends_with('.')) return std::string(trimmed.substr(0, trimmed.size() - 1));
  return std::string(text);
}

std::uint64_t seconds_to_millis(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  // Written as a negation so that NaN is caught along with zero and negative values.
  if (!(ms > 0)) return 0;
  // Converting a double outside the integer's range is undefined, so large values are capped
  // first.
  if (ms >= 18446744073709551615.0) return UINT64_MAX;
  return std::uint64_t(ms);
}

// Empty text gives no count rather than 0. Words are split at white space here, so "don't" counts
// as one although tokenize_words makes two of it.
std::optional<std::uint64_t> word_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return text::count_white_space_separated(text);
}

TranscriptionResult apply_transcription_result_post_processing(
    TranscriptionResult result, const std::vector<SnippetReplacement>& snippets, LocalCorrections corrections,
    const std::vector<llm::DictionaryCorrection>& dictionary_corrections, bool use_capitalization,
    std::optional<double> fallback_duration_secs) {
  std::string text = std::move(result.text);
  if (!snippets.empty()) text = apply_snippet_replacements(text, snippets);
  if (!dictionary_corrections.empty() && corrections == LocalCorrections::Apply) {
    std::vector<SnippetReplacement> entries;
    for (const auto& c : dictionary_corrections)
      entries.push_back({std::nullopt, c.soundsLike, c.correctSpelling});
    text = apply_snippet_replacements(text, entries);
  }
  // Runs after both replacement rounds, so the expansions are lower-cased too.
  if (!use_capitalization) text = text::to_lower(text);
  text = remove_trailing_period_if_very_casual(text, use_capitalization);
  // The final trim also removes line breaks that an expansion left at the very start of the text.
  result.text = std::string(text::trim_white_space(text));
  if (!result.duration && fallback_duration_secs)
    result.duration = seconds_to_millis(*fallback_duration_secs);
  // Counted last, on the text as it is returned.
  result.wordCount = word_count(result.text);
  return result;
}

}  // namespace zarn::transcription
