/*
 * Pins the JSON text of the shared types in both directions: the exact strings written, the input
 * shapes accepted and the wording of refusals. Values go through json::write_text and
 * json::read_text, and several tests feed the written text back to show that nothing is lost.
 * Error cases compare substrings of the message, so text around the quoted part may change freely,
 * while member order and number format in the written strings may not.
 */
#include "state/types.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json/read.hpp"
#include "base/json/write.hpp"

namespace zarn::types {
namespace {

// A record holding an optional style, read as the options records read theirs.
struct WithStyle {
  std::optional<PunctuationStyle> style;
};
constexpr auto describe(json::Tag<WithStyle>) {
  // With or_default an absent key reads as an empty optional, the same result as an explicit null;
  // writing an empty style still emits the key with null.
  return json::record<WithStyle>("WithStyle",
                                 json::field("punctuationStyle", &WithStyle::style).or_default());
}
json::Result<WithStyle> read_with_style(std::string_view text) { return json::read_text<WithStyle>(text); }

TEST(PunctuationStyleJson, reads_exact_names_null_and_missing_and_refuses_anything_else) {
  struct Case {
    const char* text;
    std::optional<PunctuationStyle> style;
    const char* error;  // substring; empty when it reads
  };
  // A style may be a bare string or an object with the name as its key and null as its value.
  // Names are case-sensitive, so "Full" is refused although "full" reads.
  const Case cases[] = {
      {R"({"punctuationStyle":"full"})", PunctuationStyle::Full, ""},
      {R"({"punctuationStyle":"light"})", PunctuationStyle::Light, ""},
      {R"({"punctuationStyle":{"light":null}})", PunctuationStyle::Light, ""},
      {R"({"punctuationStyle":null})", std::nullopt, ""},
      {R"({})", std::nullopt, ""},
      {R"({"punctuationStyle":"Full"})", std::nullopt, "unknown variant `Full`, expected `full` or `light`"},
      {R"({"punctuationStyle":"none"})", std::nullopt, "unknown variant `none`"},
  };
  for (const auto& c : cases) {
    auto r = read_with_style(c.text);
    if (*c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
    } else {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a successful result.
      ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
      EXPECT_EQ(r->style, c.style) << c.text;
    }
  }
  EXPECT_EQ(json::write_text(PunctuationStyle::Light), R"("light")");
  EXPECT_EQ(json::write_text(WithStyle{}), R"({"punctuationStyle":null})");
}

TEST(AudioDeviceJson, writes_its_members_in_order_without_spaces_and_reads_back) {
  // Both devices share a name and differ in id and default flag, so a mix-up between entries would
  // show in the comparison.
  std::vector<AudioDevice> devices{{"Mic::0", "Mic", true}, {"Mic::1", "Mic", false}};
  const auto text = json::write_text(devices);
  EXPECT_EQ(
      text,
      R"([{"id":"Mic::0","name":"Mic","isDefault":true},{"id":"Mic::1","name":"Mic","isDefault":false}])");
  auto back = json::read_text<std::vector<AudioDevice>>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, devices);
}

TEST(WindowBoundsJson, reads_objects_and_four_number_arrays_and_names_what_is_wrong) {
  // Whole numbers held in these members are written with a decimal part, so 2 becomes 2.0.
  EXPECT_EQ(json::write_text(WindowBounds{1.5, 2, 800, 600}),
            R"({"x":1.5,"y":2.0,"width":800.0,"height":600.0})");
  // An unknown key is skipped together with its nested array, and the known members after it still
  // read.
  auto extra = json::read_text<WindowBounds>(R"({"x":1,"extra":[1,2],"y":2,"width":3,"height":4})");
  ASSERT_TRUE(extra);
  // The parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(*extra, (WindowBounds{1, 2, 3, 4}));
  auto array = json::read_text<WindowBounds>("[1,2,3,4]");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (WindowBounds{1, 2, 3, 4}));

  struct Bad {
    const char* text;
    const char* error;
  };
  // A repeated key is refused even when both values agree, and a three-element array is refused
  // rather than padded.
  const Bad bad[] = {
      {R"({"x":1,"y":2,"width":3})", "missing field `height`"},
      {R"({"x":1,"x":1,"y":2,"width":3,"height":4})", "duplicate field `x`"},
      {"[1,2,3]", "invalid length 3, expected struct WindowBounds with 4 elements"},
  };
  for (const auto& b : bad) {
    auto r = json::read_text<WindowBounds>(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_NE(r.error().to_string().find(b.error), std::string::npos) << r.error().to_string();
  }
}

TEST(StreamingResultJson, writes_every_member_with_none_as_null) {
  // 0.5 has an exact binary form, so it prints briefly and the equality check after reading back
  // needs no tolerance. The members left unset here must appear as null, not be dropped.
  StreamingResult dictation{
      .text = "hello", .audioPath = "/tmp/zarn/a.ogg", .durationMs = 1200, .peakLevel = 0.5f};
  EXPECT_EQ(json::write_text(dictation),
            R"({"text":"hello","audioPath":"/tmp/zarn/a.ogg","audioSaveId":null,"durationMs":1200,)"
            R"("peakLevel":0.5,"editInstruction":null,"editApplied":null})");
  auto back = json::read_text<StreamingResult>(json::write_text(dictation));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, dictation);
}

}  // namespace
}  // namespace zarn::types
