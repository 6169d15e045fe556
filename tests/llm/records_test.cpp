/*
 * Pins the JSON form of two records in both directions: the exact text written, the input shapes
 * accepted, and the exact message for input that is refused. Each record can be read from an
 * object, matched by member name, or from an array, matched by position. The refusals are tables
 * of BadCase rows that run through two parameterised suites. Messages are compared as whole
 * strings, so rewording a reader error breaks these tests.
 */
#include "llm/records.hpp"

#include <gtest/gtest.h>

namespace zarn::llm {
namespace {

json::Result<TranscriptionContext> read_context(std::string_view text) {
  return json::read_text<TranscriptionContext>(text);
}

TEST(ContextJson, an_empty_context_is_written_as_twelve_nulls_in_order) {
  EXPECT_EQ(json::write_text(TranscriptionContext{}),
            R"({"appName":null,"appBundleId":null,"activeFile":null,"activeProject":null,)"
            R"("textBeforeCursor":null,"textAfterCursor":null,"selectedText":null,)"
            R"("windowTitle":null,"pageUrl":null,"visibleFiles":null,"pageContent":null,)"
            R"("screenText":null})");
}

TEST(ContextJson, empty_texts_and_lists_stay_empty_not_null) {
  TranscriptionContext c;
  c.appName = "";
  c.visibleFiles = std::vector<std::string>{};
  c.screenText = "caf\xc3\xa9 \"q\"";
  const auto text = json::write_text(c);
  EXPECT_NE(text.find(R"("appName":"")"), std::string::npos);
  EXPECT_NE(text.find(R"("visibleFiles":[])"), std::string::npos);
  // The two UTF-8 bytes of the accented letter pass through unescaped, while each inner quote
  // gains a backslash.
  EXPECT_NE(text.find("\"screenText\":\"caf\xc3\xa9 \\\"q\\\"\""), std::string::npos);
  EXPECT_EQ(read_context(text).value(), c);
}

TEST(ContextJson, reads_members_by_exact_name_and_skips_others) {
  // "AppBundleId" differs from the real member only in its first letter, so it is skipped just
  // like "other". Comparing with a record that has only appName set proves that neither value
  // leaked in.
  auto c = read_context(R"({"appName":"Mail","AppBundleId":"x","other":[1,2]})");
  ASSERT_TRUE(c) << c.error().to_string();
  TranscriptionContext expected;
  expected.appName = "Mail";
  EXPECT_EQ(*c, expected);

  auto with_null = read_context(R"({"appName":null})");
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->appName.has_value());
}

TEST(ContextJson, reads_an_array_by_position) {
  // A short array is accepted here because the members are optional; those past the third value
  // stay unset. A DictionaryCorrection array that is too short is refused instead.
  auto c = read_context(R"(["Mail","com.apple.mail","a.txt"])");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->appName, "Mail");
  EXPECT_EQ(c->appBundleId, "com.apple.mail");
  EXPECT_EQ(c->activeFile, "a.txt");
  EXPECT_FALSE(c->activeProject.has_value());
}

struct BadCase {
  const char* text;
  const char* message;
};

class ContextRefusal : public ::testing::TestWithParam<BadCase> {};

TEST_P(ContextRefusal, gives_the_reader_error) {
  auto c = read_context(GetParam().text);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, GetParam().message);
}

// In the array row, positions ten and eleven are null because the tenth member is a list, where a
// string would fail on its type first. Only the thirteenth value is surplus.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContextRefusal,
    ::testing::Values(BadCase{R"({"appName":5})", "invalid type: integer `5`, expected a string"},
                      BadCase{R"({"visibleFiles":"a"})", "invalid type: string \"a\", expected a sequence"},
                      BadCase{R"({"appName":"a","appName":"b"})", "duplicate field `appName`"},
                      BadCase{R"(["1","2","3","4","5","6","7","8","9",null,null,"12","13"])",
                              "trailing characters"}));

TEST(ContextJson, a_thirteen_value_payload_array_is_an_invalid_length) {
  // This starts from a parsed value rather than text, so the surplus thirteenth element is
  // reported as a wrong length and not as trailing characters.
  json::Array items(13, json::Value());
  auto c = json::read_value<TranscriptionContext>(json::Value(std::move(items)));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "invalid length 13, expected fewer elements in array");
}

TEST(CorrectionJson, writes_both_members_in_order) {
  EXPECT_EQ(json::write_text(DictionaryCorrection{"zarn", "Zarn"}),
            R"({"soundsLike":"zarn","correctSpelling":"Zarn"})");
  EXPECT_EQ(json::write_text_pretty(DictionaryCorrection{"a", "b"}),
            "{\n  \"soundsLike\": \"a\",\n  \"correctSpelling\": \"b\"\n}");
}

TEST(CorrectionJson, reads_an_object_or_a_pair) {
  auto obj = json::read_text<DictionaryCorrection>(R"({"extra":1,"soundsLike":"a","correctSpelling":"b"})");
  ASSERT_TRUE(obj);
  EXPECT_EQ(*obj, (DictionaryCorrection{"a", "b"}));
  auto pair = json::read_text<DictionaryCorrection>(R"(["a","b"])");
  ASSERT_TRUE(pair);
  EXPECT_EQ(*pair, (DictionaryCorrection{"a", "b"}));
}

class CorrectionRefusal : public ::testing::TestWithParam<BadCase> {};

TEST_P(CorrectionRefusal, gives_the_reader_error) {
  // Reading a list shows that one bad element fails the whole read, even when an earlier element
  // was good, as in the row with a null correctSpelling.
  auto c = json::read_text<std::vector<DictionaryCorrection>>(GetParam().text);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CorrectionRefusal,
    ::testing::Values(
        BadCase{R"([{"soundsLike":"a"}])", "missing field `correctSpelling`"},
        BadCase{R"([{"soundsLike":"a","correctSpelling":"b"},{"soundsLike":"a","correctSpelling":null}])",
                "invalid type: null, expected a string"},
        // Names are case-sensitive: "SoundsLike" is another member, so soundsLike is missing.
        BadCase{R"([{"SoundsLike":"a","correctSpelling":"b"}])", "missing field `soundsLike`"},
        BadCase{R"([{"soundsLike":"a","soundsLike":"a","correctSpelling":"b"}])",
                "duplicate field `soundsLike`"},
        BadCase{R"([["a"]])", "invalid length 1, expected struct DictionaryCorrection with 2 elements"}));

}  // namespace
}  // namespace zarn::llm
