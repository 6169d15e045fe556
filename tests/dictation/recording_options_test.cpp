/*
 * Checks how the JSON options that start a dictation take are read, completed and handed on to the
 * worker. Every options text goes through read, then build_recording_config fills what was left
 * out from the take's context or from fixed defaults. The later tests go one step further with
 * take_settings, which prepares the session start and returns the settings text it carries.
 * Malformed texts stop at the reader, so those tests look at the error message instead of a
 * configuration. The tests share only constants and helpers, so they can run in any order.
 */
#include "dictation/recording_options.hpp"

#include <gtest/gtest.h>

#include "base/json/parse.hpp"
#include "realtime/session_records.hpp"

namespace zarn::dictation {
namespace {

// Flattens the reader's error to its text, so that tests can search it or print it beside a failed
// assertion. A successful value is moved out of the parse result.
Result<StartRecordingOptions> read(std::string_view text) {
  auto r = json::read_text<StartRecordingOptions>(text);
  if (!r) return std::unexpected(r.error().to_string());
  return std::move(*r);
}

// autoPaste is the one option the reader insists on, so this text is the smallest object it
// accepts. Everything else seen here comes either from the TakeContext (device, meeting flag,
// model) or from a default.
TEST(StartRecordingOptions, auto_paste_alone_gives_the_defaults_of_a_take) {
  auto options = read(R"({"autoPaste": true})");
  ASSERT_TRUE(options.has_value()) << options.error();
  const auto config = build_recording_config(*options, TakeContext{"Desk Mic::0", true, "zarn-6"});
  EXPECT_EQ(config.auto_paste, AutoPaste::On);
  EXPECT_EQ(config.enter_mode, EnterMode::Off);
  EXPECT_EQ(config.edit_mode, EditMode::Off);
  EXPECT_EQ(config.start.language, "en");
  EXPECT_TRUE(config.start.settings.useCapitalization);
  EXPECT_TRUE(config.start.settings.usePunctuation);
  EXPECT_FALSE(config.start.settings.useSpokenPunctuation);
  EXPECT_FALSE(config.start.settings.useParagraphs);
  EXPECT_FALSE(config.start.settings.removeFillerWords);
  EXPECT_EQ(config.start.mode, worker_settings::TranscriptionMode::Standard);
  EXPECT_EQ(config.start.settings.punctuationStyle, worker_settings::PunctuationStyle::Light);
  EXPECT_TRUE(config.start.settings.dictionaryHints.empty());
  // The start carries no context at this stage, even though capture_context below is on.
  EXPECT_FALSE(config.start.context.has_value());
  EXPECT_EQ(config.online_model_id, "zarn-6");
  EXPECT_EQ(config.input_device_id, "Desk Mic::0");
  EXPECT_TRUE(config.meeting_active);
  EXPECT_TRUE(config.capture_context);
  // With neither an option nor a context naming a model, the last fallback is zarn-5. The order is
  // therefore the option, then the context, then this default.
  EXPECT_EQ(build_recording_config(*options, TakeContext{}).online_model_id, "zarn-5");
  auto edit = read(R"({"autoPaste": false, "editMode": true, "enterMode": true})");
  ASSERT_TRUE(edit.has_value()) << edit.error();
  EXPECT_EQ(build_recording_config(*edit, {}).edit_mode, EditMode::On);
  EXPECT_EQ(build_recording_config(*edit, {}).enter_mode, EnterMode::On);
}

// An absent or null style is derived from useParagraphs: true gives Full, false or absent gives
// Light. A style that is given wins, as the second row shows by keeping Light with paragraphs on.
TEST(StartRecordingOptions, punctuation_style_follows_paragraphs_unless_given) {
  struct Row {
    const char* json;
    worker_settings::PunctuationStyle style;
  };
  // The vector is a temporary, but binding it in the range-for keeps it alive until the loop ends.
  for (const auto& [text, style] : std::vector<Row>{
           {R"({"autoPaste":false,"useParagraphs":true})", worker_settings::PunctuationStyle::Full},
           {R"({"autoPaste":false,"useParagraphs":true,"punctuationStyle":"light"})",
            worker_settings::PunctuationStyle::Light},
           {R"({"autoPaste":false,"useParagraphs":false})", worker_settings::PunctuationStyle::Light},
           {R"({"autoPaste":false,"punctuationStyle":null})", worker_settings::PunctuationStyle::Light},
       }) {
    auto options = read(text);
    ASSERT_TRUE(options.has_value()) << text << ": " << options.error();
    EXPECT_EQ(build_recording_config(*options, {}).start.settings.punctuationStyle, style) << text;
  }
}

// Null and empty must not be confused: null falls back to the default, while an empty string
// counts as a given value. The text also holds an unknown key, extra, which the reader skips
// without an error.
TEST(StartRecordingOptions, nulls_are_absent_and_present_texts_are_kept_even_empty) {
  auto options = read(
      R"({"autoPaste":false,"useCapitalization":null,"onlineModelId":"","language":"","extra":5,"rambleMode":true,)"
      R"("dictionaryCorrections":[{"soundsLike":"a b","correctSpelling":"AB"}],"dictionaryHints":["x","x"]})");
  ASSERT_TRUE(options.has_value()) << options.error();
  // The context offers zarn-6 so that the empty onlineModelId has something to override. If empty
  // were treated as absent, the model would come out as zarn-6.
  const auto config = build_recording_config(*options, TakeContext{std::nullopt, false, "zarn-6"});
  EXPECT_TRUE(config.start.settings.useCapitalization);
  EXPECT_EQ(config.online_model_id, "");
  EXPECT_EQ(config.start.language, "");
  EXPECT_EQ(config.start.mode, worker_settings::TranscriptionMode::Ramble);
  // Repeated hints are kept in order; nothing removes the second x.
  EXPECT_EQ(config.start.settings.dictionaryHints, (std::vector<std::string>{"x", "x"}));
  ASSERT_EQ(config.start.settings.dictionaryCorrections.size(), 1u);
  EXPECT_EQ(config.start.settings.dictionaryCorrections[0].correctSpelling, "AB");
}

// The rows cover a missing or null required field, wrong types, an unknown variant, a top-level
// string, and arrays that are too short or too long. Null is no substitute for autoPaste, although
// it is accepted for the optional fields.
TEST(StartRecordingOptions, malformed_values_are_refused_with_the_readers_message) {
  struct Row {
    const char* json;
    const char* mentions;
  };
  for (
      const auto& [text, mentions] : std::vector<Row>{
          {R"({})", "missing field `autoPaste`"},
          {R"({"autoPaste":null})", "a boolean"},
          {R"({"autoPaste":true,"language":5})", "a string"},
          {R"({"autoPaste":true,"dictionaryHints":"x"})", "a sequence"},
          {R"({"autoPaste":true,"punctuationStyle":"loud"})", "loud"},
          {R"("yes")", "struct StartRecordingOptions"},
          {R"([])", "0"},
          {R"([false,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
           ""},
      }) {
    auto options = read(text);
    ASSERT_FALSE(options.has_value()) << text;
    // The match is on a fragment, not the whole message. The empty fragment of the last row is
    // found at position 0 in any text, so that row only asserts that the over-long array is
    // refused.
    EXPECT_NE(options.error().find(mentions), std::string::npos) << text << ": " << options.error();
  }
  // An array is read by position, with autoPaste first. One element is enough, because the fields
  // after it may be left out, whereas the empty array above fails for want of that first value.
  auto positional = read("[false]");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_FALSE(positional->autoPaste);
}

// The settings a take sends the worker in its start message, as compact JSON.
std::string take_settings(std::string_view options_text) {
  // The prefixes tell which step failed and can't be mistaken for settings JSON, so a failure
  // shows up as a readable mismatch in the caller's comparison.
  auto options = read(options_text);
  if (!options) return "(refused) " + options.error();
  const auto start = realtime::prepare_realtime_session_start(build_recording_config(*options, {}).start);
  if (!start) return "(no start) " + start.error();
  // The settings member of the payload is itself a string holding JSON, so callers compare it
  // character by character, key order included.
  return json::parse(start->start_payload)->find("settings")->as_string();
}

// An absent profileType is still written, as null, whereas an absent englishAccent is left out
// altogether.
constexpr std::string_view kTakeDefaults =
    R"({"useCapitalization":true,"usePunctuation":true,"useSpokenPunctuation":false,"punctuationStyle":"light",)"
    R"("useParagraphs":false,"removeFillerWords":false,"mode":"standard","dictionaryHints":[],)"
    R"("dictionaryCorrections":[],"profileType":null})";

// Every setting turned away from its default, so each one is seen to reach the worker.
constexpr std::string_view kEverySettingGiven =
    R"({"useCapitalization":false,"usePunctuation":false,"useSpokenPunctuation":true,"punctuationStyle":"light",)"
    R"("useParagraphs":true,"removeFillerWords":true,"mode":"ramble","dictionaryHints":["Zarn"],)"
    R"("dictionaryCorrections":[{"soundsLike":"zarn","correctSpelling":"Zarn"}],"profileType":"developer",)"
    R"("englishAccent":"british"})";

TEST(StartRecordingOptions, every_setting_reaches_the_worker_whether_absent_null_or_given) {
  struct Row {
    const char* name;
    std::string options;
    std::string_view settings;
  };
  // The positional rows pin the order of the fields, since moving one would shift each value after
  // it. In the row cut short, the fifth element, false, lands on useCapitalization, and the
  // settings beyond the end take their defaults.
  const Row rows[] = {
      {"absent", R"({"autoPaste":true})", kTakeDefaults},
      {"null",
       R"({"autoPaste":true,"useCapitalization":null,"usePunctuation":null,"useSpokenPunctuation":null,)"
       R"("punctuationStyle":null,"useParagraphs":null,"removeFillerWords":null,"rambleMode":null,)"
       R"("dictionaryHints":null,"dictionaryCorrections":null,"profileType":null,"englishAccent":null})",
       kTakeDefaults},
      {"given",
       R"({"autoPaste":true,"useCapitalization":false,"usePunctuation":false,"useSpokenPunctuation":true,)"
       R"("punctuationStyle":"light","useParagraphs":true,"removeFillerWords":true,"rambleMode":true,)"
       R"("dictionaryHints":["Zarn"],"dictionaryCorrections":[{"soundsLike":"zarn","correctSpelling":"Zarn"}],)"
       R"("profileType":"developer","englishAccent":"british"})",
       kEverySettingGiven},
      {"given by position",
       R"([true,null,null,null,false,false,true,"light",true,true,true,null,["Zarn"],)"
       R"([["zarn","Zarn"]],null,null,"developer","british",null,null])",
       kEverySettingGiven},
      {"the array cut short", R"([false,null,null,null,false])",
       R"({"useCapitalization":false,"usePunctuation":true,"useSpokenPunctuation":false,"punctuationStyle":"light",)"
       R"("useParagraphs":false,"removeFillerWords":false,"mode":"standard","dictionaryHints":[],)"
       R"("dictionaryCorrections":[],"profileType":null})"},
  };
  for (const auto& [name, options, settings] : rows) EXPECT_EQ(take_settings(options), settings) << name;
}

TEST(StartRecordingOptions, a_setting_of_the_wrong_type_is_refused_with_its_place) {
  // The columns count from 1 and mark where the reader had got to. In the first row the 1 is
  // character 39. For a string it is the closing quote, as in column 40 for "yes". For a sequence
  // it is the character before the bracket, so the empty array at 39 is reported at 38. A
  // duplicate field is reported at the end of its second key, column 54.
  const std::pair<const char*, const char*> rows[] = {
      {R"({"autoPaste":true,"useCapitalization":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 39"},
      {R"({"autoPaste":true,"usePunctuation":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 40"},
      {R"({"autoPaste":true,"punctuationStyle":"loud"})",
       "unknown variant `loud`, expected `full` or `light` at line 1 column 43"},
      {R"({"autoPaste":true,"removeFillerWords":[]})",
       "invalid type: sequence, expected a boolean at line 1 column 38"},
      {R"({"autoPaste":true,"dictionaryHints":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 38"},
      {R"({"autoPaste":true,"dictionaryCorrections":[{"soundsLike":"a"}]})",
       "missing field `correctSpelling` at line 1 column 61"},
      {R"({"autoPaste":true,"profileType":false})",
       "invalid type: boolean `false`, expected a string at line 1 column 37"},
      {R"({"autoPaste":true,"useParagraphs":true,"useParagraphs":false})",
       "duplicate field `useParagraphs` at line 1 column 54"},
      {R"([true,null,null,null,0])", "invalid type: integer `0`, expected a boolean at line 1 column 22"},
  };
  // The whole message is compared, and the prefix shows that the reader refused the text before
  // any configuration was built.
  for (const auto& [options, error] : rows)
    EXPECT_EQ(take_settings(options), std::string("(refused) ") + error);
}

}  // namespace
}  // namespace zarn::dictation
