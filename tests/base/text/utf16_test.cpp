#include "base/text/utf16.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace zarn::text;

namespace {

// "a😀é" : bytes a(0) 😀(1..4) é(5..6); UTF-16 a(0) 😀(1,2) é(3); code points 0,1,2.
const std::string kText = "a\xF0\x9F\x98\x80\xC3\xA9";

TEST(Utf16, lengths_count_surrogate_pairs_as_two) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length(kText), 4u);
  EXPECT_EQ(utf16_length("\xFF\xFE"), 2u);  // each ill-formed byte a U+FFFD
}

TEST(Utf16, converts_offsets_between_bytes_units_and_code_points) {
  struct Case {
    std::size_t byte;
    std::size_t unit;
    std::size_t code_point;
  };
  const Case boundaries[] = {{0, 0, 0}, {1, 1, 1}, {5, 3, 2}, {7, 4, 3}};
  for (const auto& c : boundaries) {
    SCOPED_TRACE(c.byte);
    EXPECT_EQ(utf16_offset_of_byte(kText, c.byte), c.unit);
    EXPECT_EQ(byte_offset_of_utf16(kText, c.unit), c.byte);
    EXPECT_EQ(utf16_offset_of_code_point(kText, c.code_point), c.unit);
    EXPECT_EQ(code_point_offset_of_utf16(kText, c.unit), c.code_point);
  }
  // Inside a character: rounded to its start.
  EXPECT_EQ(utf16_offset_of_byte(kText, 3), 1u);
  EXPECT_EQ(byte_offset_of_utf16(kText, 2), 1u);
  EXPECT_EQ(code_point_offset_of_utf16(kText, 2), 1u);
  // Past the end.
  EXPECT_EQ(utf16_offset_of_byte(kText, 99), 4u);
  EXPECT_EQ(byte_offset_of_utf16(kText, 5), std::nullopt);
  EXPECT_EQ(utf16_offset_of_code_point(kText, 4), std::nullopt);
  EXPECT_EQ(code_point_offset_of_utf16(kText, 5), std::nullopt);
}

TEST(Utf16, a_unit_range_keeps_only_the_characters_wholly_inside_it) {
  using Points = std::optional<std::pair<std::size_t, std::size_t>>;
  struct Case {
    std::size_t from, count;
    Points points;
  };
  // kText in units: a(0) 😀(1,2) é(3); end at 4.
  const Case cases[] = {
      {0, 4, Points{{0, 3}}}, {0, 0, Points{{0, 0}}}, {1, 2, Points{{1, 2}}},
      {4, 0, Points{{3, 3}}}, {2, 2, Points{{2, 3}}},  // starts between the halves: the emoji is left out
      {0, 2, Points{{0, 1}}},                          // ends between the halves: the emoji is left out
      {2, 0, Points{{2, 2}}}, {3, 2, std::nullopt},   {5, 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(code_points_inside_utf16(kText, c.from, c.count), c.points) << c.from << "+" << c.count;
  EXPECT_EQ(code_points_inside_utf16("", 0, 0), (Points{{0, 0}}));
}

TEST(Utf16, round_trips_and_replaces_unpaired_surrogates) {
  const std::u16string u = to_utf16(kText);
  EXPECT_EQ(u, (std::u16string{u'a', 0xD83D, 0xDE00, u'é'}));
  EXPECT_EQ(from_utf16(u), kText);
  EXPECT_EQ(from_utf16(std::u16string{u'x', 0xD83D}), "x\xEF\xBF\xBD");
  EXPECT_EQ(from_utf16(std::u16string{0xDE00, u'y'}), "\xEF\xBF\xBDy");
  EXPECT_EQ(to_utf16("\xC3"), std::u16string{0xFFFD});
}

}  // namespace
