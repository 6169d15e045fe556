/*
 * Checks case folding and word breaking on UTF-8 text, mostly with tables of inputs and expected
 * results. Folding is compared as whole strings and may change a text's length, while word
 * segments are checked as byte ranges into the original text. Both parts include ill-formed bytes,
 * which must be neither lost nor allowed to shift offsets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/case.hpp"
#include "base/text/words.hpp"

using namespace zarn::text;

namespace {

TEST(CaseFolding, folds_fully_for_matching) {
  struct Case {
    const char* in;
    const char* folded;
  };
  const Case cases[] = {
      {"Hello World", "hello world"},
      {"Stra\xC3\x9F"
       "e",
       "strasse"},                                 // ß folds to "ss"
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ
      {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},    // ΣΣ: final or not, one fold
      {"\xE1\xBA\x9E", "ss"},                      // capital sharp s
      {"\xEF\xAC\x81", "fi"},                      // the fi ligature
      {"123 !?", "123 !?"},
  };
  for (const auto& c : cases) {
    // Names the input in a failure message, since every row shares the same check.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(fold_case(c.in), c.folded);
  }
  // Both sides are folded before they are compared: seven letters and six letters meet at
  // "strasse".
  EXPECT_TRUE(equal_ignoring_case("STRASSE",
                                  "stra\xC3\x9F"
                                  "e"));
  EXPECT_TRUE(equal_ignoring_case("Zarn", "zARN"));
  EXPECT_FALSE(equal_ignoring_case("zarn", "zarn "));
  // Ill-formed bytes fold to a replacement, never to nothing.
  EXPECT_EQ(fold_case("A\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(to_lower("\xC3\x89T\xC3\x89 I"), "\xC3\xA9t\xC3\xA9 i");
}

TEST(WordBreaks, follow_the_unicode_segmentation_rules) {
  struct Case {
    const char* in;
    std::vector<std::string> words;
  };
  // Apostrophes and decimal points inside a word stay in it, while hyphens and dashes split it.
  // Some literals are written in two pieces because a \x escape takes in every hex digit that
  // follows: joined, the f of "fast" would become part of \x94.
  const Case cases[] = {
      {"", {}},
      {"Hello, world!", {"Hello", "world"}},
      {"don't stop", {"don't", "stop"}},
      {"pi is 3.14", {"pi", "is", "3.14"}},
      {"caf\xC3\xA9 na\xC3\xAFve", {"caf\xC3\xA9", "na\xC3\xAFve"}},
      {"e-mail\xE2\x80\x94"
       "fast",
       {"e", "mail", "fast"}},
      {"\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x82", {"\xE4\xBD\xA0\xE5\xA5\xBD"}},  // "你好。": a dictionary word
      {" ... ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<std::string> got;
    for (auto w : words(c.in)) got.emplace_back(w);
    EXPECT_EQ(got, c.words);
  }
}

TEST(WordBreaks, segments_cover_the_text_including_ill_formed_bytes) {
  // A clean text, a byte that is never valid in UTF-8, and sequences cut short in the middle and
  // at the end.
  for (std::string text : {std::string("one two"),
                           std::string("a\xFF"
                                       "b c"),
                           std::string("\xE2\x82 x\xC3")}) {
    SCOPED_TRACE(text);
    const auto segments = word_segments(text);
    ASSERT_FALSE(segments.empty());
    // Holds the end of the previous segment. Each segment must start there and be non-empty, and
    // the last must reach the end of the text: "one two" gives 0-3, 3-4 and 4-7.
    std::size_t at = 0;
    for (const auto& s : segments) {
      EXPECT_EQ(s.begin, at);
      EXPECT_LT(s.begin, s.end);
      at = s.end;
    }
    EXPECT_EQ(at, text.size());
  }
  const auto segments = word_segments(
      "a\xFF"
      "b c");
  // The offsets count original bytes, so "c" is the range 4-5 of this five-byte text. Counting the
  // bad byte as its three-byte replacement would place it at 6, past the end.
  std::vector<std::string> got;
  for (const auto& s : segments)
    if (s.is_word)
      got.push_back(std::string("a\xFF"
                                "b c")
                        .substr(s.begin, s.end - s.begin));
  EXPECT_EQ(got.back(), "c");
}

}  // namespace
