/*
 * Checks the text helpers on UTF-8 input written as hex escapes, where a count or cut made in
 * bytes gives a different answer from one made in characters. Normalisation runs as one
 * parameterised test over a table of cases, while counting, truncation and whitespace collapsing
 * are called directly.
 */
#include "worker_settings/text.hpp"

#include <gtest/gtest.h>

namespace zarn::worker_settings {
namespace {

std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(CharCount, counts_scalar_values_not_bytes) {
  EXPECT_EQ(char_count("abc"), 3u);
  // Two, three and four bytes: nine in all, but three characters.
  EXPECT_EQ(char_count("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 3u);  // é € 😀
}

TEST(Truncate, cuts_at_character_boundaries) {
  // A cut at 40 bytes would leave only 20 of these two-byte letters; 40 of them, 80 bytes, are
  // expected.
  EXPECT_EQ(truncate_chars_from_start(repeat("\xc3\xa9", 50), 40), repeat("\xc3\xa9", 40));
  EXPECT_EQ(truncate_chars_from_start("short", 40), "short");
}

// `max` counts characters, not bytes. An absent `out` is expected both for absent input and for
// input that is blank throughout.
struct NormalizeCase {
  std::optional<std::string> in;
  std::size_t max;
  KeepEnd keep;
  std::optional<std::string> out;
};

class Normalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(Normalize, trims_empties_and_cuts_from_the_chosen_end) {
  const auto& c = GetParam();
  EXPECT_EQ(normalize_optional_string(c.in, c.max, c.keep), c.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, Normalize,
                         ::testing::Values(NormalizeCase{std::nullopt, 5, KeepEnd::Start, std::nullopt},
                                           NormalizeCase{" \t\n ", 5, KeepEnd::Start, std::nullopt},
                                           // U+3000 and U+00A0 are white space too.
                                           NormalizeCase{"\xe3\x80\x80x\xc2\xa0", 5, KeepEnd::Start, "x"},
                                           NormalizeCase{"  abcdef  ", 3, KeepEnd::Start, "abc"},
                                           NormalizeCase{"  abcdef  ", 3, KeepEnd::End, "def"},
                                           // The cut result is not trimmed again.
                                           NormalizeCase{"ab cd", 3, KeepEnd::Start, "ab "},
                                           NormalizeCase{"ab cd", 3, KeepEnd::End, " cd"},
                                           NormalizeCase{"a  b", 10, KeepEnd::Start, "a  b"},
                                           NormalizeCase{repeat("\xc3\xa9", 10) + "z", 2, KeepEnd::End,
                                                         "\xc3\xa9z"}));

TEST(Collapse, joins_words_with_single_blanks) {
  EXPECT_EQ(collapse_whitespace("  new \t\n  york\r\n"), "new york");
  EXPECT_EQ(collapse_whitespace(" \t "), "");
  // The literal is split because a hex escape takes in every hex digit after it, and `b` is one.
  EXPECT_EQ(collapse_whitespace("a\xe2\x80\x83"
                                "b"),
            "a b");  // em space
}

}  // namespace
}  // namespace zarn::worker_settings
