/*
 * Checks the text steps applied to a transcript: phonetic codes, word splitting, snippet
 * replacement, and the final pass that joins them with corrections, casing, duration and word
 * count. The steps rest on one another: the tokenizer decides what a word is, the phonetic code
 * lets a single word match by sound, and snippet matching depends on both. Tables pair each input
 * with its exact output, and some cases feed one step's result into the next to pin down their
 * order.
 */
#include "transcription/post_processing.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "transcription/double_metaphone.hpp"

namespace zarn::transcription {
namespace {

// Leaves the first member empty, as the cases here depend on the phrase and its expansion alone.
SnippetReplacement snip(std::string text, std::string expansion) {
  return {std::nullopt, std::move(text), std::move(expansion)};
}

TEST(DoubleMetaphone, gives_the_published_primary_keys) {
  // Some codes are shared, and the snippet and correction cases further down match through them:
  // kat and cat both give KT, asap and asp both give ASP.
  const std::pair<const char*, const char*> keys[] = {
      {"Smith", "SM0"},      {"Schmidt", "XMT"}, {"Knight", "NT"},    {"Xavier", "SF"},
      {"Jose", "HS"},        {"Caesar", "SSR"},  {"Philips", "FLPS"}, {"Campbell", "KMPL"},
      {"Accident", "AKST"},  {"Laugh", "LF"},    {"Edge", "AJ"},      {"Dumb", "TM"},
      {"Chemistry", "KMST"}, {"Michael", "MKL"}, {"kat", "KT"},       {"cat", "KT"},
      {"asap", "ASP"},       {"asp", "ASP"},     {"Thomas", "TMS"},   {"Wasserman", "ASRM"},
      {"Czerny", "SRN"},     {"Arnow", "ARN"},   {"Hugh", "H"},       {"Zhao", "J"},
      {"Island", "ALNT"},    {"Sugar", "XKR"},   {"Gnome", "NM"},     {"Bacchus", "PKS"},
      {"Nation", "NXN"},     {"Agnes", "AKNS"},
  };
  for (const auto& [word, key] : keys) EXPECT_EQ(double_metaphone(word).primary, key) << word;
  EXPECT_EQ(double_metaphone("Schneider").alternate, "SNTR");
  EXPECT_EQ(double_metaphone("Schneider").primary, "XNTR");
}

// A digit, an accent, an apostrophe or empty input yields no code, which leaves such words to
// match by exact spelling.
TEST(DoubleMetaphone, only_ascii_letter_words_get_a_code) {
  EXPECT_EQ(encode_double_metaphone_safe("kat"), "KT");
  for (const char* word : {"k4t", "café", "naïve", "", "don't"})
    EXPECT_EQ(encode_double_metaphone_safe(word), std::nullopt) << word;
}

TEST(Tokenizer, splits_on_everything_but_letters_numbers_and_marks) {
  // The combining accent stays inside its word and is not merged with its letter, while the
  // apostrophe, underscore and hyphen split. Normalised words are lower case, including Ä.
  auto t = tokenize_words("Don't X_2 e\xCC\x81t\xC3\xA9 ÄBC-9");
  std::vector<std::string> words;
  for (auto& w : t) words.push_back(w.normalized);
  EXPECT_EQ(words, (std::vector<std::string>{"don", "t", "x", "2", "e\xCC\x81t\xC3\xA9", "äbc", "9"}));
  EXPECT_EQ(t[0].start, 0u);
  EXPECT_EQ(t[0].end, 3u);
  // Fifteen code points come before this word, but the combining accent and the é take two bytes
  // each, which gives 17.
  EXPECT_EQ(t[5].start, 17u);  // byte offsets, not characters
}

// A phrase wins over a single word even when listed later: "new line" is replaced whole although
// "line" comes first. Matching by sound is for single words and yields to an exact match. An
// expansion with a line break swallows the period that ends the text, but not one with more text
// after it. "don't" counts as a phrase, since the apostrophe splits it in two.
TEST(SnippetReplacements, follow_the_phrase_single_word_and_line_break_rules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<SnippetReplacement> snippets;
    std::string expected;
  };
  const Case cases[] = {
      {"phrase",
       "Send it to my address.",
       {snip("my address", "12 Main Street")},
       "Send it to 12 Main Street."},
      {"phrase ignores case", "MY ADDRESS", {snip("my address", "12 Main Street")}, "12 Main Street"},
      {"punctuation between words goes with the phrase", "my, address!", {snip("my address", "X")}, "X!"},
      {"leading line feeds survive, blanks before the phrase go",
       "hello new line and line",
       {snip("line", "Y"), snip("new line", " \n\nX")},
       "hello\n\nX and Y"},
      {"a block before the final period drops it",
       "thanks signature.",
       {snip("signature", "Best,\nAnn")},
       "thanks Best,\nAnn"},
      {"the period stays when text follows",
       "thanks signature. ok",
       {snip("signature", "Best,\nAnn")},
       "thanks Best,\nAnn. ok"},
      {"no words or blank expansion is ignored",
       "wow!!! ok",
       {snip("!!!", "x"), snip("ok", " \t ")},
       "wow!!! ok"},
      {"first of the same word wins", "go", {snip("go", "A"), snip("go", "B")}, "A"},
      {"exact beats phonetic even when listed later", "cat", {snip("kat", "K"), snip("cat", "C")}, "C"},
      {"phonetic single word",
       "the asp bit",
       {snip("asap", "as soon as possible")},
       "the as soon as possible bit"},
      {"phrases never match by sound", "my adres", {snip("my address", "X")}, "my adres"},
      {"an apostrophe makes two words", "I don't know", {snip("don't", "do not")}, "I do not know"},
      {"later phrases see earlier expansions",
       "aa bb",
       {snip("aa bb", "cc dd ee"), snip("dd ee", "ff")},
       "cc ff"},
      {"accented words match only exactly", "café cafe", {snip("café", "X")}, "X cafe"},
      {"leftmost non-overlapping matches", "a a a", {snip("a a", "B")}, "B a"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_snippet_replacements(c.text, c.snippets), c.expected) << c.name;
}

// Entries whose expansions hold their own phrase double the text each: applied in their order
// while the result stays within the bound, then the text as it stood is kept and the stop logged.
TEST(SnippetReplacements, self_containing_expansions_stop_at_the_output_bound) {
  zarn::testing::LogCapture logs;
  // Each entry turns n bytes into 2n + 1: 3, 7, 15 and so on, up to 1048575 after 18 entries. The
  // next would give 2097151 and pass the bound, so the last four are never applied.
  std::vector<SnippetReplacement> doubling(22, snip("x y", "x y x y"));
  doubling.push_back(snip("y", "z"));  // after the stop: never applied
  const auto out = apply_snippet_replacements("x y", doubling);
  std::string expected = "x y";
  while (2 * expected.size() + 1 <= kSnippetOutputLimit) expected = expected + " " + expected;
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(
      logs.wait_for("[transcribe] Snippet expansion stopped at 1048575 bytes", 1, std::chrono::seconds(2)));

  // One entry whose matches alone would pass the bound stops before anything is built.
  std::string many;
  // The input of 900000 bytes is within the bound, but every match adds seven bytes, which would
  // make 3000000. The text comes back unchanged, with no matches partly replaced.
  for (int i = 0; i < 300000; ++i) many += "go ";
  EXPECT_EQ(apply_snippet_replacements(many, {snip("go", "gone away")}), many);
}

// Snippets run first, then corrections, then casing. In one case "sig" expands to "Kat", which
// matches "cat" by sound and becomes "Cat Co", and is then lower-cased to "cat co".
TEST(PostProcessing, applies_snippets_corrections_casing_period_trim_duration_and_count) {
  struct Case {
    const char* name;
    TranscriptionResult in;
    std::vector<SnippetReplacement> snippets;
    LocalCorrections corrections;
    std::vector<llm::DictionaryCorrection> dictionary;
    // False lower-cases the text and removes one final period, so "Wait..." keeps two of its
    // three.
    bool capitalization;
    // Audio length in seconds, used if the result has no duration of its own; a reported 0 counts
    // as one. The outcome is in milliseconds: 0.0015 is 1.5 ms and rounds to 2, and a negative
    // length gives 0.
    std::optional<double> fallback;
    std::string text;
    std::optional<std::uint64_t> duration;
    // Unset for blank text, even when the incoming result already carried a count such as 9.
    std::optional<std::uint64_t> words;
  };
  const Case cases[] = {
      {"lower case and no final period",
       {.text = "Hello There."},
       {},
       LocalCorrections::Skip,
       {},
       false,
       {},
       "hello there",
       {},
       2},
      {"only one period goes",
       {.text = "Wait..."},
       {},
       LocalCorrections::Skip,
       {},
       false,
       {},
       "wait..",
       {},
       1},
      {"capitalisation on keeps both",
       {.text = "Wait..."},
       {},
       LocalCorrections::Skip,
       {},
       true,
       {},
       "Wait...",
       {},
       1},
      {"corrections apply by sound",
       {.text = "the cat sat"},
       {},
       LocalCorrections::Apply,
       {{"kat", "Cat"}},
       true,
       {},
       "the Cat sat",
       {},
       3},
      {"corrections skipped on request",
       {.text = "the cat sat"},
       {},
       LocalCorrections::Skip,
       {{"kat", "Cat"}},
       true,
       {},
       "the cat sat",
       {},
       3},
      {"corrections act on snippet output, then lower case",
       {.text = "sig"},
       {snip("sig", "Kat")},
       LocalCorrections::Apply,
       {{"cat", "Cat Co"}},
       false,
       {},
       "cat co",
       {},
       2},
      {"blank text has no word count",
       {.text = "  \n ", .wordCount = 9},
       {},
       LocalCorrections::Skip,
       {},
       true,
       {},
       "",
       {},
       {}},
      {"trim keeps inner blanks",
       {.text = " a  b "},
       {},
       LocalCorrections::Skip,
       {},
       true,
       {},
       "a  b",
       {},
       2},
      {"fallback rounds halves up", {.text = "x"}, {}, LocalCorrections::Skip, {}, true, 0.0015, "x", 2, 1},
      {"a service duration of 0 stays",
       {.text = "x", .duration = 0},
       {},
       LocalCorrections::Skip,
       {},
       true,
       5.0,
       "x",
       0,
       1},
      {"a negative fallback gives 0", {.text = "x"}, {}, LocalCorrections::Skip, {}, true, -3.0, "x", 0, 1},
  };
  for (const auto& c : cases) {
    auto r = apply_transcription_result_post_processing(c.in, c.snippets, c.corrections, c.dictionary,
                                                        c.capitalization, c.fallback);
    EXPECT_EQ(r.text, c.text) << c.name;
    EXPECT_EQ(r.duration, c.duration) << c.name;
    EXPECT_EQ(r.wordCount, c.words) << c.name;
  }
}

}  // namespace
}  // namespace zarn::transcription
