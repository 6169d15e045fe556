#include "dictation/recording_options.hpp"

#include <gtest/gtest.h>

#include "base/json/parse.hpp"

namespace zarn::dictation {
namespace {

Result<StartRecordingOptions> read(std::string_view text) {
  auto r = json::read_text<StartRecordingOptions>(text);
  if (!r) return std::unexpected(r.error().to_string());
  return std::move(*r);
}

TEST(StartRecordingOptions, auto_paste_alone_gives_the_defaults_of_a_take) {
  auto options = read(R"({"autoPaste": true})");
  ASSERT_TRUE(options.has_value()) << options.error();
  const auto config = build_recording_config(*options, TakeContext{"Desk Mic::0", true, "zarn-6"});
  EXPECT_EQ(config.auto_paste, AutoPaste::On);
  EXPECT_EQ(config.enter_mode, EnterMode::Off);
  EXPECT_EQ(config.edit_mode, EditMode::Off);
  EXPECT_EQ(config.start.language, "en");
  EXPECT_TRUE(config.start.use_capitalization);
  EXPECT_TRUE(config.start.use_punctuation);
  EXPECT_FALSE(config.start.use_spoken_punctuation);
  EXPECT_FALSE(config.start.use_paragraphs);
  EXPECT_FALSE(config.start.remove_filler_words);
  EXPECT_EQ(config.start.mode, worker_settings::TranscriptionMode::Standard);
  EXPECT_EQ(config.start.punctuation_style, worker_settings::PunctuationStyle::Light);
  EXPECT_TRUE(config.start.dictionary_hints.empty());
  EXPECT_FALSE(config.start.context.has_value());
  EXPECT_EQ(config.online_model_id, "zarn-6");
  EXPECT_EQ(config.input_device_id, "Desk Mic::0");
  EXPECT_TRUE(config.meeting_active);
  EXPECT_TRUE(config.capture_context);
  EXPECT_EQ(build_recording_config(*options, TakeContext{}).online_model_id, "zarn-5");
  auto edit = read(R"({"autoPaste": false, "editMode": true, "enterMode": true})");
  ASSERT_TRUE(edit.has_value()) << edit.error();
  EXPECT_EQ(build_recording_config(*edit, {}).edit_mode, EditMode::On);
  EXPECT_EQ(build_recording_config(*edit, {}).enter_mode, EnterMode::On);
}

TEST(StartRecordingOptions, punctuation_style_follows_paragraphs_unless_given) {
  struct Row {
    const char* json;
    worker_settings::PunctuationStyle style;
  };
  for (const auto& [text, style] : std::vector<Row>{
           {R"({"autoPaste":false,"useParagraphs":true})", worker_settings::PunctuationStyle::Full},
           {R"({"autoPaste":false,"useParagraphs":true,"punctuationStyle":"light"})",
            worker_settings::PunctuationStyle::Light},
           {R"({"autoPaste":false,"useParagraphs":false})", worker_settings::PunctuationStyle::Light},
           {R"({"autoPaste":false,"punctuationStyle":null})", worker_settings::PunctuationStyle::Light},
       }) {
    auto options = read(text);
    ASSERT_TRUE(options.has_value()) << text << ": " << options.error();
    EXPECT_EQ(build_recording_config(*options, {}).start.punctuation_style, style) << text;
  }
}

TEST(StartRecordingOptions, nulls_are_absent_and_present_texts_are_kept_even_empty) {
  auto options = read(
      R"({"autoPaste":false,"useCapitalization":null,"onlineModelId":"","language":"","extra":5,"rambleMode":true,)"
      R"("dictionaryCorrections":[{"soundsLike":"a b","correctSpelling":"AB"}],"dictionaryHints":["x","x"]})");
  ASSERT_TRUE(options.has_value()) << options.error();
  const auto config = build_recording_config(*options, TakeContext{std::nullopt, false, "zarn-6"});
  EXPECT_TRUE(config.start.use_capitalization);
  EXPECT_EQ(config.online_model_id, "");
  EXPECT_EQ(config.start.language, "");
  EXPECT_EQ(config.start.mode, worker_settings::TranscriptionMode::Ramble);
  EXPECT_EQ(config.start.dictionary_hints, (std::vector<std::string>{"x", "x"}));
  ASSERT_EQ(config.start.dictionary_corrections.size(), 1u);
  EXPECT_EQ(config.start.dictionary_corrections[0].correctSpelling, "AB");
}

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
    EXPECT_NE(options.error().find(mentions), std::string::npos) << text << ": " << options.error();
  }
  auto positional = read("[false]");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_FALSE(positional->autoPaste);
}

}  // namespace
}  // namespace zarn::dictation
