/*
 * Pins down the text the JSON writer produces and checks that the parser reads it back. A table
 * covers the number format, one sample value feeds the compact, indented and round-trip tests, and
 * the last tests cover broken UTF-8 and the write_text forms of standard types. The sample is
 * built anew on each call, so the tests share no state through it.
 */
#include "base/json/write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json/parse.hpp"

namespace zarn::json {
namespace {

struct FloatCase {
  double value;
  const char* text;
};

class FloatTable : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatTable, writes_shortest_round_trip_form) {
  const auto& c = GetParam();
  EXPECT_EQ(format_f64(c.value), c.text);
  // NaN and infinity are written as null, which holds no number to compare. The comparison below
  // uses ==, where -0.0 equals 0.0, so the sign of zero is held by the text check alone.
  if (std::isfinite(c.value)) {
    auto back = parse(c.text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->as_f64(), c.value);
  }
}

// The table fences in both switches to exponent form: 1e15 is still written with its zeros but
// 1e16 is not, and 1e-5 is 0.00001 while 1e-6 keeps its exponent.
INSTANTIATE_TEST_SUITE_P(Floats, FloatTable,
                         testing::Values(FloatCase{1.0, "1.0"}, FloatCase{-2.5, "-2.5"},
                                         FloatCase{0.1, "0.1"}, FloatCase{0.0, "0.0"},
                                         FloatCase{-0.0, "-0.0"}, FloatCase{123.456, "123.456"},
                                         FloatCase{1e15, "1000000000000000.0"}, FloatCase{1e16, "1e16"},
                                         FloatCase{1.5e17, "1.5e17"}, FloatCase{0.0001, "0.0001"},
                                         FloatCase{1e-5, "0.00001"}, FloatCase{1e-6, "1e-6"},
                                         FloatCase{1.5e-7, "1.5e-7"}, FloatCase{5e-324, "5e-324"},
                                         FloatCase{1.7976931348623157e308, "1.7976931348623157e308"},
                                         FloatCase{std::numeric_limits<double>::quiet_NaN(), "null"},
                                         FloatCase{-std::numeric_limits<double>::infinity(), "null"}));

// Keys come in the order z, a, m, c, b, so a writer that sorted them would fail the text
// comparisons.
Value sample() {
  Value v = Value::object();
  v.push("z", 1);
  v.push("a", Value::array());
  v.push("m", Value::object());
  Value list = Value::array();
  list.push_back(-3);
  list.push_back(0.5);
  Value inner = Value::object();
  inner.push("d", nullptr);
  inner.push("t", "h\xC3\xA9llo \xF0\x9F\x98\x80 \"q\" \\ /\b\f\n\r\t\x01\x1f\x7f");
  list.push_back(std::move(inner));
  v.push("c", std::move(list));
  v.push("b", true);
  return v;
}

TEST(Write, compact_keeps_member_order_raw_utf8_and_escapes_controls) {
  EXPECT_EQ(dump(sample()),
            "{\"z\":1,\"a\":[],\"m\":{},\"c\":[-3,0.5,{\"d\":null,\"t\":\"h\xC3\xA9llo \xF0\x9F\x98\x80 "
            "\\\"q\\\" \\\\ /\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"}],\"b\":true}");
}

TEST(Write, pretty_indents_two_blanks_and_writes_empties_inline) {
  EXPECT_EQ(
      dump_pretty(sample()),
      "{\n"
      "  \"z\": 1,\n"
      "  \"a\": [],\n"
      "  \"m\": {},\n"
      "  \"c\": [\n"
      "    -3,\n"
      "    0.5,\n"
      "    {\n"
      "      \"d\": null,\n"
      "      \"t\": \"h\xC3\xA9llo \xF0\x9F\x98\x80 \\\"q\\\" \\\\ /\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"\n"
      "    }\n"
      "  ],\n"
      "  \"b\": true\n"
      "}");
  EXPECT_EQ(dump_pretty(Value(7)), "7");
}

TEST(Write, both_forms_read_back_to_the_same_value) {
  for (const auto& text : {dump(sample()), dump_pretty(sample())}) {
    auto back = parse(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, sample());
    EXPECT_EQ(dump(*back), dump(sample()));
  }
}

TEST(Write, invalid_utf8_is_replaced_so_output_stays_valid_json) {
  // The literal is split after \xFF because a hex escape swallows the hex digits behind it, and b
  // is one. The closing \xC3 is a lead byte with nothing after it.
  const std::string out =
      dump(Value(std::string("a\xFF"
                             "b\xC3")));
  EXPECT_EQ(out,
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"");
  EXPECT_TRUE(parse(out).has_value());
}

TEST(Write, builtin_writers_map_optionals_and_containers) {
  std::optional<std::string> none;
  std::vector<std::optional<std::uint32_t>> list{1u, std::nullopt};
  std::map<std::string, bool> flags{{"b", false}, {"a", true}};
  EXPECT_EQ(write_text(none), "null");
  EXPECT_EQ(write_text(list), "[1,null]");
  EXPECT_EQ(write_text(flags), R"({"a":true,"b":false})");
  // 9223372036854775808 does not fit a signed 64-bit literal, so the minimum is reached by
  // subtracting 1.
  EXPECT_EQ(write_text(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  // A float widened to double before printing would show 0.1f as 0.10000000149011612.
  EXPECT_EQ(write_text(std::vector<float>{0.1f, 0.72f, 1.0f, 3.4028235e38f}), "[0.1,0.72,1.0,3.4028235e38]");
}

}  // namespace
}  // namespace zarn::json
