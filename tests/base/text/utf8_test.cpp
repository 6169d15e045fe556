/*
 * Checks the UTF-8 helpers against exact byte strings. The tests share one idea of a character:
 * either a well-formed sequence or one maximal ill-formed subpart, which decodes as U+FFFD. The
 * decoding table settles how long such a piece is. Repair, counting and cutting are then held to
 * the same division, so that text is never split inside a piece.
 */
#include "base/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace zarn::text;

namespace {

TEST(Utf8, decodes_code_points_and_each_maximal_ill_formed_subpart) {
  struct Case {
    const char* name;
    std::string text;
    char32_t value;
    std::size_t length;
    bool valid;
  };
  // In E2 82 78 the first two bytes are a correct start of a three-byte sequence, so they form one
  // subpart of length 2 and the x is left over. ED A0 80 has length 1, because A0 cannot follow
  // ED.
  const Case cases[] = {
      {"ascii", "a", U'a', 1, true},
      {"nul", std::string("\0", 1), 0, 1, true},
      {"two bytes", "\xC3\xA9", U'é', 2, true},
      {"three bytes", "\xE2\x82\xAC", U'€', 3, true},
      {"four bytes", "\xF0\x9F\x98\x80", U'😀', 4, true},
      {"highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"stray continuation", "\x80", 0xFFFD, 1, false},
      {"lead cut at the end", "\xC3", 0xFFFD, 1, false},
      {"truncated three bytes", "\xE2\x82x", 0xFFFD, 2, false},
      {"truncated four bytes", "\xF0\x9F\x98", 0xFFFD, 3, false},
      {"overlong", "\xC0\xAF", 0xFFFD, 1, false},
      {"overlong three bytes", "\xE0\x80\xAF", 0xFFFD, 1, false},
      {"surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"never a lead", "\xFF", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cp = decode_utf8(c.text, 0);
    EXPECT_EQ(cp.value, c.value);
    EXPECT_EQ(cp.length, c.length);
    EXPECT_EQ(cp.valid, c.valid);
    // The whole text is valid only when its first character is well formed and also fills the
    // text.
    EXPECT_EQ(is_valid_utf8(c.text), c.valid && c.length == c.text.size());
  }
}

TEST(Utf8, repair_and_counting_treat_one_subpart_as_one_character) {
  struct Case {
    std::string in;
    std::string repaired;
    std::size_t count;
  };
  // ED A0 80 counts as three, since neither A0 nor 80 can continue ED or start a sequence. The
  // literal is split after \xFF because b would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"plain", "plain", 5},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       3},
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x",
       2},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_valid_utf8(c.in), c.repaired);
    EXPECT_EQ(code_point_count(c.in), c.count);
  }
}

TEST(Utf8, cuts_by_code_points_never_inside_a_sequence) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z
  EXPECT_EQ(first_code_points(text, 0), "");
  EXPECT_EQ(first_code_points(text, 2), "a\xC3\xA9");
  EXPECT_EQ(first_code_points(text, 3), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(first_code_points(text, 99), text);
  EXPECT_EQ(last_code_points(text, 1), "z");
  // Going back two characters has to cross all four bytes of the emoji.
  EXPECT_EQ(last_code_points(text, 2), "\xF0\x9F\x98\x80z");
  EXPECT_EQ(last_code_points(text, 99), text);
  // A truncated sequence before the cut stays one character.
  EXPECT_EQ(last_code_points("\xE2\x82x", 1), "x");
  EXPECT_EQ(last_code_points("\xE2\x82x", 2), "\xE2\x82x");
}

TEST(Utf8, cuts_by_bytes_at_the_last_whole_character_before_the_limit) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z: bytes 0, 1-2, 3-6, 7
  struct Case {
    std::size_t limit;
    // Views a literal or `text`, and both outlive the loop.
    std::string_view kept;
  };
  // Limits 4 and 6 fall inside the emoji at bytes 3-6, so the cut moves back to 3. Limit 7 is just
  // past it and keeps it.
  for (const Case& c :
       {Case{0, ""}, Case{1, "a"}, Case{2, "a"}, Case{3, "a\xC3\xA9"}, Case{4, "a\xC3\xA9"},
        Case{6, "a\xC3\xA9"}, Case{7, "a\xC3\xA9\xF0\x9F\x98\x80"}, Case{8, text}, Case{99, text}})
    EXPECT_EQ(first_bytes(text, c.limit), c.kept) << c.limit;
  // Stray continuation bytes are characters of their own and may be cut between.
  EXPECT_EQ(first_bytes("\x80\x80\x80\x80\x80", 4), "\x80\x80\x80\x80");
  // A truncated sequence is one character: cut after it, not inside what follows.
  EXPECT_EQ(first_bytes("\xE2\x82\xC3\xA9", 3), "\xE2\x82");
}

TEST(Utf8, appends_code_points_and_refuses_what_is_not_a_scalar_value) {
  std::string out;
  // A surrogate and the first number past U+10FFFF each append EF BF BD instead of being dropped.
  for (char32_t c : {U'a', U'é', U'€', U'😀', char32_t{0xD800}, char32_t{0x110000}}) append_utf8(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
