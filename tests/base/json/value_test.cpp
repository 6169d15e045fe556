/*
 * Checks the JSON value type itself: its kinds and number kinds, how accessors treat a value of
 * another kind, and the text positions that parsing attaches. Values come from constructors, from
 * `parse`, which records positions, and from `parse_payload`, which doesn't; equality ignores that
 * difference.
 */
#include "base/json/value.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/json/parse.hpp"
#include "base/json/write.hpp"

namespace zarn::json {
namespace {

TEST(Value, each_kind_keeps_its_number_kind_and_compares_by_content_only) {
  struct Case {
    Value v;
    Value::Kind kind;
  };
  const Case cases[] = {
      {Value(), Value::Kind::Null},
      {Value(false), Value::Kind::Bool},
      {Value(std::uint64_t{7}), Value::Kind::Number},
      {Value(-7), Value::Kind::Number},
      {Value(7.0), Value::Kind::Number},
      {Value("x"), Value::Kind::String},
      {Value::array(), Value::Kind::Array},
      {Value::object(), Value::Kind::Object},
  };
  // The eight values are compared pairwise, so each may equal only itself; the unsigned 7 and the
  // floating 7.0 count as different.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].v.kind(), cases[i].kind) << i;
    for (std::size_t j = 0; j < std::size(cases); ++j)
      EXPECT_EQ(cases[i].v == cases[j].v, i == j) << i << " " << j;
  }
  EXPECT_EQ(Value(7).number_kind(), Value::NumberKind::Unsigned);
  EXPECT_EQ(Value(-7).number_kind(), Value::NumberKind::Signed);
  EXPECT_EQ(Value(std::numeric_limits<std::int64_t>::min()).as_i64(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).as_u64(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(Value(-3).number_as_f64(), -3.0);
  // A parsed value and the same value built in code are equal; positions do not count.
  EXPECT_EQ(*parse("{\"a\": [1, -2, 3.5]}"), *parse_payload("{\"a\":[1,-2,3.5]}"));
}

TEST(Value, accessors_of_another_kind_read_empty_and_write_by_becoming_that_kind) {
  const Value n;
  EXPECT_EQ(n.as_string(), "");
  EXPECT_TRUE(n.as_array().empty());
  EXPECT_TRUE(n.as_object().empty());
  EXPECT_EQ(n.as_u64(), 0u);
  EXPECT_FALSE(n.as_bool());
  EXPECT_EQ(n.find("a"), nullptr);

  Value v;
  v.push("a", Value(1));
  EXPECT_TRUE(v.is_object());
  // The object holding `a` is discarded, not wrapped, so only the new element remains. Assigning
  // through as_string below replaces the array in the same way.
  v.push_back(Value(2));
  EXPECT_EQ(dump(v), "[2]");
  v.as_string() = "text";
  EXPECT_EQ(dump(v), "\"text\"");
}

TEST(Value, positions_belong_to_parsed_text_and_copies_keep_their_own) {
  auto parsed = parse("{\n \"k\": [true]\n}");
  ASSERT_TRUE(parsed);
  const Member& m = parsed->as_object()[0];
  EXPECT_EQ(m.key_end(), (Position{2, 4}));
  EXPECT_EQ(m.value_end(), (Position{3, 0}));  // the `}` on the next line
  EXPECT_EQ(m.value.before(), (Position{2, 6}));
  EXPECT_EQ(m.value.as_array()[0].after(), (Position{2, 11}));

  Value copy = m.value;
  // Moving the copy must not show through to the original, which keeps column 6.
  copy.set_position({9, 9}, {9, 10});
  EXPECT_EQ(m.value.before(), (Position{2, 6}));
  EXPECT_EQ(copy.before(), (Position{9, 9}));

  Value built = Value::object();
  built.push("k", Value::array());
  EXPECT_FALSE(built.has_position());
  EXPECT_FALSE(built.as_object()[0].key_end());
  EXPECT_FALSE(parse_payload("[1]")->as_array()[0].has_position());
}

}  // namespace
}  // namespace zarn::json
