/*
 * Tests the two text helpers that keep log lines well formed: the repair of invalid UTF-8 and the
 * quoting of untrusted strings. Both are driven by tables of input and expected output.
 */
#include "base/logging/text.hpp"

#include <gtest/gtest.h>

using namespace zarn::logging;

namespace {

TEST(Utf8, invalid_sequences_become_one_replacement_character_each) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A broken sequence is replaced once per longest valid beginning. E2 82 begins a real character,
  // so the pair gives one replacement; ED cannot be followed by A0, so ED A0 80 gives three.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // a four-byte character
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},  // cut at the end
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},  // a truncated three-byte sequence is one subpart
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate is not UTF-8
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // an overlong form neither
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_valid_utf8(c.in), c.out);
    // A text counts as valid exactly when the repair leaves it as it was, which ties the two
    // functions together.
    EXPECT_EQ(is_valid_utf8(c.in), std::string(c.in) == c.out);
  }
}

TEST(DebugQuoted, escapes_what_could_split_or_forge_a_line) {
  struct Case {
    // A std::string and not a char pointer, because one input contains a zero byte; its explicit
    // length of 4 takes in that byte.
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"/home/u/.env", "\"/home/u/.env\""},  {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
      {"x\ny\rz\t", "\"x\\ny\\rz\\t\""},     {std::string("nul\0", 4), "\"nul\\0\""},
      {"esc\x1b[31m", "\"esc\\u{1b}[31m\""}, {"caf\xC3\xA9 it's", "\"caf\xC3\xA9 it's\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out);
}

}  // namespace
