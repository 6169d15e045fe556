/*
 * Pins down the JSON parser's results, including the exact wording and position of its errors. A
 * table of inputs is compared through the compact dump of the value or the error text. Separate
 * tests cover nesting depth, the kinds of numbers, and how the two parse functions differ: one
 * keeps repeated keys and positions, the other merges keys and drops positions.
 */
#include "base/json/parse.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json/write.hpp"

namespace zarn::json {
namespace {

struct ParseCase {
  const char* text;
  // The compact form of the parsed value, or the error text with its position.
  const char* expected;
};

// Adding a syntax case takes only a new entry in the list below; the test body stays as it is.
class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, gives_the_value_or_the_syntax_error) {
  const auto& c = GetParam();
  auto r = parse(c.text);
  // Folding success and failure into one string means an input that wrongly parses, or wrongly
  // fails, shows up as a plain text difference.
  const std::string got = r ? dump(*r) : r.error().to_string();
  EXPECT_EQ(got, c.expected) << "input: " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, ParseTable,
    testing::Values(
        ParseCase{"", "EOF while parsing a value at line 1 column 0"},
        ParseCase{"   ", "EOF while parsing a value at line 1 column 3"},
        ParseCase{" {\"a\" : [1, true, null, \"x\"]} \n\t", R"({"a":[1,true,null,"x"]})"},
        ParseCase{"{} x", "trailing characters at line 1 column 4"},
        ParseCase{"1 2", "trailing characters at line 1 column 3"},
        ParseCase{"truex", "trailing characters at line 1 column 5"},
        ParseCase{"nul", "EOF while parsing a value at line 1 column 3"},
        ParseCase{"nulx", "expected ident at line 1 column 4"},
        ParseCase{"[1,2", "EOF while parsing a list at line 1 column 4"},
        ParseCase{"[1,]", "trailing comma at line 1 column 4"},
        ParseCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        ParseCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        ParseCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        ParseCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        ParseCase{"{1:2}", "key must be a string at line 1 column 2"},
        ParseCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        ParseCase{"\"ab", "EOF while parsing a string at line 1 column 3"},
        ParseCase{"\"a\\x\"", "invalid escape at line 1 column 4"},
        ParseCase{"\"a\nb\"",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        ParseCase{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        ParseCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        ParseCase{"\"\\u00e9\\ud83d\\ude00\\/\"", "\"é😀/\""},
        ParseCase{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        ParseCase{"x", "expected value at line 1 column 1"},
        ParseCase{"[\n  1,\n  ?]", "expected value at line 3 column 3"},
        ParseCase{"01", "invalid number at line 1 column 2"},
        ParseCase{"-", "EOF while parsing a value at line 1 column 1"},
        ParseCase{"-x", "invalid number at line 1 column 2"},
        ParseCase{"1.", "EOF while parsing a value at line 1 column 2"},
        ParseCase{"1.x", "invalid number at line 1 column 3"},
        ParseCase{"1e+", "EOF while parsing a value at line 1 column 3"},
        ParseCase{"1ex", "invalid number at line 1 column 3"},
        ParseCase{"1e400", "number out of range at line 1 column 5"}, ParseCase{"1e-400", "0.0"},
        ParseCase{"-0", "-0.0"}, ParseCase{"18446744073709551615", "18446744073709551615"},
        ParseCase{"18446744073709551616", "1.8446744073709552e19"},
        ParseCase{"-9223372036854775808", "-9223372036854775808"},
        ParseCase{"-9223372036854775809", "-9.223372036854776e18"}, ParseCase{"2.50E1", "25.0"}));

TEST(Parse, nesting_deeper_than_the_limit_is_refused_without_crashing) {
  // 127 open brackets are the deepest nesting accepted; the 128th is refused.
  std::string deep(127, '[');
  deep += std::string(127, ']');
  EXPECT_TRUE(parse(deep).has_value());
  // The brackets are never closed, yet the error is about depth and sits at column 128. The parser
  // stops at the limit and does not descend 100000 levels, which could exhaust the stack.
  std::string too_deep(100000, '[');
  auto r = parse(too_deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "recursion limit exceeded at line 1 column 128");
}

// The kind follows from how the number is written: no sign gives Unsigned, a minus gives Signed,
// and a fraction gives Float even for 7.0. -0 is a Float because an integer cannot keep the sign
// of zero.
TEST(Parse, numbers_keep_their_three_kinds) {
  auto r = parse("[0, 7, -7, 7.0, -0]");
  ASSERT_TRUE(r);
  const auto& a = r->as_array();
  EXPECT_EQ(a[0].number_kind(), Value::NumberKind::Unsigned);
  EXPECT_EQ(a[1].number_kind(), Value::NumberKind::Unsigned);
  EXPECT_EQ(a[2].number_kind(), Value::NumberKind::Signed);
  EXPECT_EQ(a[2].as_i64(), -7);
  EXPECT_EQ(a[3].number_kind(), Value::NumberKind::Float);
  EXPECT_EQ(a[4].number_kind(), Value::NumberKind::Float);
}

TEST(Parse, text_form_keeps_repeated_keys_in_order_and_positions) {
  auto r = parse("{\"a\":1,\n \"b\" : \"x\", \"a\":2}");
  ASSERT_TRUE(r);
  const auto& m = r->as_object();
  // Both "a" members are kept, so the count is three and not two.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].key, "a");
  EXPECT_EQ(m[2].key, "a");
  EXPECT_EQ(m[2].value.as_u64(), 2u);
  EXPECT_EQ(*m[1].value.before(), (Position{2, 7}));
  EXPECT_EQ(*m[1].value.after(), (Position{2, 10}));
  // The key's closing quote is in column 4; key_end() gives 5, the blank that follows it.
  EXPECT_EQ(*m[1].key_end(), (Position{2, 5}));
  EXPECT_EQ(*m[1].value_end(), (Position{2, 10}));
  EXPECT_EQ(r->find("a")->as_u64(), 2u);  // the last one
}

TEST(Parse, payload_form_keeps_the_later_value_in_the_first_place_without_positions) {
  // The outer "a" keeps its first place but takes the later value 3. The same rule holds inside
  // "b", where [2] replaces 1.
  auto r = parse_payload(R"({"a":1,"b":{"c":1,"c":[2]},"a":3})");
  ASSERT_TRUE(r);
  EXPECT_EQ(dump(*r), R"({"a":3,"b":{"c":[2]}})");
  EXPECT_FALSE(r->has_position());
  // Nested values carry no position either, not just the outermost one.
  EXPECT_FALSE(r->as_object()[1].value.has_position());
  // Dropping positions from values does not cost the errors theirs: the closing brace is found at
  // column 6, where a value should be.
  auto bad = parse_payload("{\"a\":}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "expected value at line 1 column 6");
}

}  // namespace
}  // namespace zarn::json
