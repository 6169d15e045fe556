/*
 * Checks how a meeting configuration is read from JSON text and from a parsed payload, written
 * back, and asked for its effective punctuation style. One table of inputs drives the text reader,
 * each entry giving either the expected record or the exact error text. The table's records are
 * reused for the round trip, so a newly accepted input is tested in both directions. The two
 * readers differ in what they tolerate and in their error texts, and separate tests hold them
 * apart.
 */
#include "meeting_types/config.hpp"

#include <gtest/gtest.h>

#include "base/json/parse.hpp"

namespace zarn::meeting_types {
namespace {

MeetingRecordingConfig defaults() { return MeetingRecordingConfig{}; }

// Starts from the defaults, so an expectation names just what differs. The callable must take its
// argument by reference, or its edits land on a copy.
MeetingRecordingConfig with(auto change) {
  MeetingRecordingConfig c;
  change(c);
  return c;
}

// One input of the text reader: the record it gives, or its error text.
struct TextCase {
  // Becomes part of the gtest test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const char* text;
  std::optional<MeetingRecordingConfig> record;
  // Compared with a string when record is empty, so such a case has to supply it.
  const char* error = nullptr;
};

std::vector<TextCase> text_cases() {
  // Columns count from 1. In the duplicate title, the brace, first key, colon, value and comma
  // fill 13 columns, and the second key ends at 20, where the error points. An array is read by
  // position: four elements are enough and the rest take defaults, while three are refused. The
  // empty array is reported as length 1, not 0, and a sixteenth element counts as trailing text at
  // column 74, where it stands.
  return {
      {"empty_object", "{}", defaults()},
      {"null_device_and_a_title", R"({"deviceId":null,"title":"Weekly"})",
       with([](auto& c) { c.title = "Weekly"; })},
      {"every_member",
       R"({"ownerIdentity":"o","deviceId":"Mic::0","language":"de","workspaceId":"w","noteId":"n","title":"t",)"
       R"("useCapitalization":false,"usePunctuation":false,"punctuationStyle":"light","useParagraphs":false,)"
       R"("removeFillerWords":true,"onlineModelId":"m","dictionaryHints":["Zarn"],)"
       R"("dictionaryCorrections":[{"soundsLike":"sarn","correctSpelling":"Zarn"}],"meetingEchoCancellation":false})",
       with([](auto& c) {
         c.owner_identity = "o";
         c.device_id = "Mic::0";
         c.language = "de";
         c.workspace_id = "w";
         c.note_id = "n";
         c.title = "t";
         c.use_capitalization = false;
         c.use_punctuation = false;
         c.punctuation_style = PunctuationStyle::Light;
         c.use_paragraphs = false;
         c.remove_filler_words = true;
         c.online_model_id = "m";
         c.dictionary_hints = {"Zarn"};
         // Filled by position, soundsLike first and correctSpelling second.
         c.dictionary_corrections = {{"sarn", "Zarn"}};
         c.meeting_echo_cancellation = false;
       })},
      {"unknown_and_case_variant_keys_are_skipped",
       R"({"Title":"x","extra":{"deep":[1,{"title":"y"}]},"useparagraphs":"no","language":"en"})",
       with([](auto& c) { c.language = "en"; })},
      {"texts_are_kept_untrimmed", R"({"workspaceId":"  ","language":""})", with([](auto& c) {
         // Blanks and an empty string stay as given; the reader does not turn them into absent
         // values.
         c.workspace_id = "  ";
         c.language = "";
       })},
      {"null_style_is_none", R"({"punctuationStyle":null})", defaults()},
      {"duplicate_title", R"({"title":"a","title":"b"})", std::nullopt,
       "duplicate field `title` at line 1 column 20"},
      {"null_echo_cancellation", R"({"meetingEchoCancellation":null})", std::nullopt,
       "invalid type: null, expected a boolean at line 1 column 31"},
      {"string_paragraphs", R"({"useParagraphs":"yes"})", std::nullopt,
       "invalid type: string \"yes\", expected a boolean at line 1 column 22"},
      {"null_hints", R"({"dictionaryHints":null})", std::nullopt,
       "invalid type: null, expected a sequence at line 1 column 23"},
      {"number_title", R"({"title":5})", std::nullopt,
       "invalid type: integer `5`, expected a string at line 1 column 10"},
      {"unknown_style", R"({"punctuationStyle":"none"})", std::nullopt,
       "unknown variant `none`, expected `full` or `light` at line 1 column 26"},
      {"bad_correction", R"({"dictionaryCorrections":[{"soundsLike":"a"}]})", std::nullopt,
       "missing field `correctSpelling` at line 1 column 44"},
      {"array_of_four", R"([null,null,"en",null])", with([](auto& c) { c.language = "en"; })},
      {"array_of_three", R"([null,null,"en"])", std::nullopt,
       "invalid length 3, expected struct MeetingRecordingConfig with 15 elements at line 1 column 16"},
      {"array_of_two", R"([null,null])", std::nullopt,
       "invalid length 2, expected struct MeetingRecordingConfig with 15 elements at line 1 column 11"},
      {"empty_array", "[]", std::nullopt,
       "invalid length 1, expected struct MeetingRecordingConfig with 15 elements at line 1 column 2"},
      {"array_of_sixteen", R"([null,null,null,null,null,null,true,true,null,true,false,null,[],[],true,1])",
       std::nullopt, "trailing characters at line 1 column 74"},
      {"array_with_a_null_boolean", R"([null,null,null,null,null,null,null])", std::nullopt,
       "invalid type: null, expected a boolean at line 1 column 35"},
      {"string_instead", R"("config")", std::nullopt,
       "invalid type: string \"config\", expected struct MeetingRecordingConfig at line 1 column 8"},
      {"number_instead", "12", std::nullopt,
       "invalid type: integer `12`, expected struct MeetingRecordingConfig at line 1 column 2"},
      {"boolean_instead", " true", std::nullopt,
       "invalid type: boolean `true`, expected struct MeetingRecordingConfig at line 1 column 5"},
  };
}

class ConfigText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ConfigText, reads_to_its_record_or_its_error_text) {
  const TextCase& c = GetParam();
  auto read = json::read_text<MeetingRecordingConfig>(c.text);
  if (c.record) {
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, *c.record);
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ConfigText, ::testing::ValuesIn(text_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The result has two layers: the outer one says whether the text could be read, the inner one
// whether it held a configuration. The text null succeeds with an empty inner one.
TEST(ConfigOptionalText, null_gives_no_configuration_and_leading_blanks_are_skipped) {
  auto none = read_optional_config_text("  null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto some = read_optional_config_text("\n {\"title\":\"x\"}");
  ASSERT_TRUE(some && *some);
  EXPECT_EQ((*some)->title, "x");
}

// A parsed payload no longer has the source text, so errors carry no line and column. Repeated
// keys have been reduced to the later value, where the text reader refuses them, and the
// sixteen-element array is refused by its length instead of as trailing characters.
TEST(ConfigValue, the_payload_form_keeps_the_later_duplicate_and_has_no_positions) {
  auto payload = json::parse_payload(R"({"title":"a","title":"b"})");
  ASSERT_TRUE(payload);
  auto read = json::read_value<MeetingRecordingConfig>(*payload);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->title, "b");

  auto long_array =
      json::parse_payload(R"([null,null,null,null,null,null,true,true,null,true,false,null,[],[],true,1])");
  ASSERT_TRUE(long_array);
  auto refused = json::read_value<MeetingRecordingConfig>(*long_array);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid length 16, expected fewer elements in array");

  auto scalar = json::parse_payload("false");
  auto wrong = json::read_value<MeetingRecordingConfig>(*scalar);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(),
            "invalid type: boolean `false`, expected struct MeetingRecordingConfig");
}

// The order matters beyond looks: arrays read by position follow it too, with language third and
// the first boolean seventh.
TEST(ConfigWriter, writes_all_fifteen_members_in_order) {
  EXPECT_EQ(to_compact_json(defaults()),
            R"({"ownerIdentity":null,"deviceId":null,"language":null,"workspaceId":null,"noteId":null,)"
            R"("title":null,"useCapitalization":true,"usePunctuation":true,"punctuationStyle":null,)"
            R"("useParagraphs":true,"removeFillerWords":false,"onlineModelId":null,"dictionaryHints":[],)"
            R"("dictionaryCorrections":[],"meetingEchoCancellation":true})");
  const std::string pretty = to_pretty_json(with([](auto& c) { c.dictionary_hints = {"a"}; }));
  // Two blanks per level, each element on its own line, and an empty list kept as [] on one line.
  EXPECT_NE(pretty.find("\n  \"dictionaryHints\": [\n    \"a\"\n  ],\n  \"dictionaryCorrections\": [],\n"),
            std::string::npos)
      << pretty;
}

TEST(ConfigWriter, every_record_reads_back_equal_from_compact_and_pretty_text_and_values) {
  for (const auto& c : text_cases()) {
    // Cases that expect an error have no record to write.
    if (!c.record) continue;
    for (const std::string& text : {to_compact_json(*c.record), to_pretty_json(*c.record)}) {
      auto back = json::read_text<MeetingRecordingConfig>(text);
      ASSERT_TRUE(back) << c.name << ": " << back.error().to_string();
      EXPECT_EQ(*back, *c.record) << c.name;
      // The same text also goes through the payload reader, so both readers must agree on what the
      // writers produce.
      auto value = json::read_value<MeetingRecordingConfig>(*json::parse_payload(text));
      ASSERT_TRUE(value) << c.name;
      EXPECT_EQ(*value, *c.record) << c.name;
    }
  }
}

TEST(EffectiveStyle, follows_paragraphs_only_when_no_style_is_given) {
  EXPECT_EQ(effective_punctuation_style(defaults()), PunctuationStyle::Full);
  EXPECT_EQ(effective_punctuation_style(with([](auto& c) { c.use_paragraphs = false; })),
            PunctuationStyle::Light);
  // Paragraphs are on by default and would give Full, so Light can come only from the given style.
  EXPECT_EQ(effective_punctuation_style(with([](auto& c) { c.punctuation_style = PunctuationStyle::Light; })),
            PunctuationStyle::Light);
}

}  // namespace
}  // namespace zarn::meeting_types
