/*
 * Holds the white-space helpers to a fixed set of code points, first one by one and then through
 * trimming, collapsing and counting. The single code points are encoded with append_utf8, so the
 * prefix check sees them as the bytes they have in text. Ill-formed bytes have to survive as
 * content, even when they begin like a white-space character.
 */
#include "base/text/white_space.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/text/utf8.hpp"

using namespace zarn::text;

namespace {

TEST(WhiteSpace, is_exactly_the_unicode_white_space_property) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                            0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(is_white_space(c));
    std::string s;
    append_utf8(s, c);
    // The x shows that the prefix ends with the character: U+2000 takes three bytes, so the
    // expected length is 3.
    EXPECT_EQ(white_space_prefix_length(s + "x"), s.size());
  }
  // Format characters that look blank are not white space.
  const char32_t not_white[] = {U'x', 0x00, 0x1F, 0x200B, 0x180E, 0xFEFF, 0x2060, 0x200D, 0xFFFD};
  for (char32_t c : not_white) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(is_white_space(c));
  }
}

TEST(WhiteSpace, ill_formed_bytes_are_never_white_space) {
  // The lead bytes of U+2000 with a wrong last byte, and a cut no-break space.
  for (std::string s : {"\xE2\x80\x41", "\xE2\x80", "\xC2"}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(white_space_prefix_length(s), 0u);
    EXPECT_FALSE(is_blank(s));
    EXPECT_EQ(trim_white_space(s), s.substr(0, s.size()));
  }
}

TEST(WhiteSpace, trims_collapses_and_counts_by_the_table) {
  struct Case {
    const char* in;
    const char* trimmed;
    const char* collapsed;
    std::size_t runs;
  };
  // The zero width space E2 80 8B differs from the em space E2 80 83 only in its last byte, yet it
  // separates nothing, so its row is one run.
  const Case cases[] = {
      {"", "", "", 0},
      {" \t\n", "", "", 0},
      {"\xC2\xA0\xE3\x80\x80", "", "", 0},  // no-break space, ideographic space
      {"  one  ", "one", "one", 1},
      {"\xE2\x80\x83two\xE2\x80\xA8words\xC2\x85", "two\xE2\x80\xA8words", "two words", 2},
      {"a\r\nb\tc", "a\r\nb\tc", "a b c", 3},
      {"zero\xE2\x80\x8Bwidth", "zero\xE2\x80\x8Bwidth", "zero\xE2\x80\x8Bwidth", 1},
      {" \xFF ", "\xFF", "\xFF", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_white_space(c.in), c.trimmed);
    // Blank means that trimming leaves nothing, which includes the empty string.
    EXPECT_EQ(is_blank(c.in), std::string(c.trimmed).empty());
    EXPECT_EQ(collapse_white_space(c.in), c.collapsed);
    EXPECT_EQ(count_white_space_separated(c.in), c.runs);
  }
  EXPECT_EQ(trim_white_space_start("\xC2\xA0 x "), "x ");
  EXPECT_EQ(trim_white_space_end("\xC2\xA0 x \xE2\x80\x80"), "\xC2\xA0 x");
}

}  // namespace
