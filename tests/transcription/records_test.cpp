/*
 * Pins down how the JSON records of the transcription code are read and written: accepted number
 * and text forms, defaults, aliases, member order, and exact error messages. Each test reads a
 * small literal and compares the record, or the refusal, with what is expected; the writing tests
 * compare whole strings, so a change of order or number format shows up. How strict a reader is
 * differs by record, so a form accepted for one may be refused for another. Two small helpers turn
 * a failed read into its message.
 */
#include "transcription/records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json/write.hpp"
#include "transcription/file_transcription.hpp"

namespace zarn::transcription {
namespace {

// The message of a failed read, without its position.
template <class T>
std::string read_error(std::string_view text) {
  // A successful read gives "(read)", so comparing with an error text fails plainly when bad input
  // is accepted. Comparing for inequality with "(read)" asks for a refusal without fixing its
  // wording.
  auto r = json::read_text<T>(text);
  if (r) return "(read)";
  return r.error().message;
}

TEST(TranscriptionResultRecord, reads_durations_by_number_or_text_and_refuses_the_rest) {
  // An empty error text marks a row that must read as 1500. A leading plus is accepted in text,
  // but a leading blank is not, and a negative value has a different message as a number than as
  // text.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"text":"x","duration":1500})", ""},
      {R"({"text":"x","duration":"1500"})", ""},
      {R"({"text":"x","duration":"+1500"})", ""},
      {R"({"text":"x","duration":1.5})", "invalid numeric duration"},
      {R"({"text":"x","duration":"-1"})", "invalid duration string"},
      {R"({"text":"x","duration":" 1500"})", "invalid duration string"},
      {R"({"text":"x","duration":-1})", "negative integer cannot be parsed as u64"},
      {R"({"text":"x","duration":true})", "duration must be a number, string, or null"},
  };
  for (const auto& [text, error] : cases) {
    auto r = json::read_text<TranscriptionResult>(text);
    if (*error == '\0') {
      ASSERT_TRUE(r) << text << ": " << r.error().to_string();
      EXPECT_EQ(r->duration, 1500u) << text;
    } else {
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error().message, error) << text;
      // The message is compared without its place in the input, so the presence of a position is
      // checked separately.
      EXPECT_TRUE(r.error().position.has_value()) << text;
    }
  }
}

TEST(TranscriptionResultRecord, an_object_with_only_text_writes_back_text_and_null_duration) {
  // Unknown members are skipped. On writing, an unset duration still appears as null, whereas the
  // other unset members are left out.
  auto r = json::read_text<TranscriptionResult>(R"({"text":"hi","unknown":[1,2]})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, TranscriptionResult{.text = "hi"});
  EXPECT_EQ(json::write_text(*r), R"({"text":"hi","duration":null})");

  // Members come in a mixed order and go out in a fixed one. The empty segments list was present
  // in the input and is written as [], so empty and absent stay distinct.
  auto full = json::read_text<TranscriptionResult>(
      R"({"metadata":{"k":[1]},"wordCount":12,"segments":[],"text":"a\"b","duration":null,"language":"en"})");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(
      json::write_text(*full),
      R"({"text":"a\"b","duration":null,"segments":[],"language":"en","wordCount":12,"metadata":{"k":[1]}})");

  // The word count takes no text form, although the duration does.
  EXPECT_EQ(read_error<TranscriptionResult>(R"({"text":"x","wordCount":"12"})").rfind("invalid type", 0), 0u);
  EXPECT_EQ(read_error<TranscriptionResult>(R"({"duration":1})"), "missing field `text`");
  EXPECT_EQ(read_error<TranscriptionResult>(R"({"text":"a","text":"b"})"), "duplicate field `text`");
  // Anything but blanks after the closing brace makes the read fail, even though the object itself
  // is complete.
  EXPECT_NE(read_error<TranscriptionResult>(R"({"text":"a"} x)"), "(read)");
}

TEST(GroqSegmentRecord, reads_numbers_or_texts_with_defaults_aliases_and_exact_errors) {
  // Numbers may arrive as text, and members not given take zero or empty values. The output always
  // uses plain numbers, and floats keep a decimal part, so an end of 2 is written as 2.0.
  auto s = json::read_text<GroqSegment>(R"({"id":"3","start":"0.5","end":2,"text":"x"})");
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(*s, (GroqSegment{.id = 3, .start = 0.5, .end = 2, .text = "x"}));
  EXPECT_EQ(json::write_text(*s),
            R"({"id":3,"seek":0,"start":0.5,"end":2.0,"text":"x","tokens":[],"temperature":0.0,)"
            R"("avgLogprob":0.0,"compressionRatio":0.0,"noSpeechProb":0.0})");

  // Both names of a member fill the same field. Array elements may mix numbers and text, and a
  // null seek is accepted where a null id is not.
  auto aliased = json::read_text<GroqSegment>(
      R"({"id":1,"start":0,"end":1,"text":"","avg_logprob":-0.5,"no_speech_prob":"0.25","tokens":[1,"2",3],"seek":null})");
  ASSERT_TRUE(aliased) << aliased.error().to_string();
  EXPECT_EQ(aliased->avgLogprob, -0.5);
  EXPECT_EQ(aliased->noSpeechProb, 0.25);
  EXPECT_EQ(aliased->tokens, (std::vector<std::int32_t>{1, 2, 3}));

  // Using a member's two names together counts as a duplicate, reported under the camel-case name.
  // The id 2147483648 is one above the largest 32-bit signed value. An id of 1.0 is refused
  // because it is not written as an integer. When start and text are both missing, start is the
  // one reported.
  const std::pair<const char*, const char*> errors[] = {
      {R"({"start":0,"end":1,"text":""})", "missing field `id`"},
      {R"({"id":1,"end":1})", "missing field `start`"},
      {R"({"id":1,"start":0,"text":""})", "missing field `end`"},
      {R"({"id":1,"start":0,"end":1})", "missing field `text`"},
      {R"({"id":1,"start":0,"end":1,"text":"","avgLogprob":0,"avg_logprob":0})",
       "duplicate field `avgLogprob`"},
      {R"({"id":2147483648,"start":0,"end":1,"text":""})", "integer out of i32 range"},
      {R"({"id":1.0,"start":0,"end":1,"text":""})",
       "data did not match any variant of untagged enum NumberOrString"},
      {R"({"id":null,"start":0,"end":1,"text":""})",
       "data did not match any variant of untagged enum NumberOrString"},
      {R"({"id":"x","start":0,"end":1,"text":""})", "invalid integer string"},
      {R"({"id":1,"start":"soon","end":1,"text":""})", "invalid float string"},
      {R"({"id":1,"start":0,"end":1,"text":"","seek":1.5})", "invalid integer"},
      {R"({"id":1,"start":0,"end":1,"text":"","temperature":[]})", "expected number, string, or null"},
      {R"({"id":1,"start":0,"end":1,"text":"","tokens":[1.5]})", "invalid integer in array"},
      {R"({"id":1,"start":0,"end":1,"text":"","tokens":[null]})", "expected number or string in array"},
      {R"({"id":1,"start":0,"end":1,"text":"","tokens":["a"]})", "invalid integer string in array"},
      {R"({"id":1,"start":0,"end":1,"text":"","tokens":{}})", "expected array or null"},
  };
  for (const auto& [text, error] : errors) EXPECT_EQ(read_error<GroqSegment>(text), error) << text;
}

TEST(SummaryAndBatchRecords, write_members_in_order_and_read_with_defaults) {
  // Designated initialisers must follow declaration order, so end stands before start here, and
  // the written JSON has the same order. Unset speaker and title are omitted, not written as null.
  GenerateMeetingSummaryOptions one{.segments = {{.end = 2, .start = 1, .text = "hi"}}};
  EXPECT_EQ(write_meeting_summary_request(one), R"({"segments":[{"end":2.0,"start":1.0,"text":"hi"}]})");
  one.segments[0].speaker = "A";
  one.title = "Sync";
  EXPECT_EQ(write_meeting_summary_request(one),
            R"({"segments":[{"end":2.0,"speaker":"A","start":1.0,"text":"hi"}],"title":"Sync"})");

  // Language, keyterms and replace disappear from the request while they are unset or empty,
  // leaving the address alone.
  EXPECT_EQ(write_batch_request({.audioUrl = "https://s/a"}), R"({"audioUrl":"https://s/a"})");
  EXPECT_EQ(
      write_batch_request({.audioUrl = "u", .language = "de", .keyterms = {"Zarn"}, .replace = {"a:b"}}),
      R"({"audioUrl":"u","language":"de","keyterms":["Zarn"],"replace":["a:b"]})");

  // Every member of this result is optional, down to each utterance: an empty object gives a
  // default record. A negative speaker is kept as it is.
  auto empty = json::read_text<BatchTranscribeResult>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, BatchTranscribeResult{});
  auto b = json::read_text<BatchTranscribeResult>(
      R"({"utterances":[{}, {"channel":1,"speaker":-2}],"duration":3})");
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(b->utterances[0], BatchTranscribeUtterance{});
  EXPECT_EQ(b->utterances[1].speaker, -2);
  EXPECT_EQ(b->duration, 3.0);
  // Text is no substitute for a number in an utterance, in contrast to the segment record above.
  EXPECT_NE(read_error<BatchTranscribeResult>(R"({"utterances":[{"start":"1"}]})"), "(read)");

  // This entry point returns plain text with the position added, here column 2, the closing brace
  // where the missing member is noticed.
  auto summary = parse_record<MeetingSummaryResult>("{}");
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), "missing field `summary` at line 1 column 2");
}

// Both forms give the same record, and a null id equals an absent one. Extra object members are
// ignored, but an array must have exactly three elements, so two and four are both refused.
TEST(SnippetReplacementRecord, reads_objects_and_three_element_arrays_only) {
  auto plain = json::read_text<SnippetReplacement>(R"({"text":"a","expansion":"b","extra":1})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (SnippetReplacement{.text = "a", .expansion = "b"}));
  EXPECT_EQ(*json::read_text<SnippetReplacement>(R"({"id":null,"text":"a","expansion":"b"})"), *plain);
  EXPECT_EQ(*json::read_text<SnippetReplacement>(R"([null,"a","b"])"), *plain);
  EXPECT_EQ(read_error<SnippetReplacement>(R"({"text":"a"})"), "missing field `expansion`");
  EXPECT_EQ(read_error<SnippetReplacement>(R"(["a","b"])"),
            "invalid length 2, expected struct SnippetReplacement with 3 elements");
  EXPECT_NE(read_error<SnippetReplacement>(R"([null,"a","b","c"])"), "(read)");
  EXPECT_EQ(read_error<SnippetReplacement>(R"({"text":1,"expansion":"b"})").rfind("invalid type", 0), 0u);
  // One bad element fails the whole list; the valid entries around it are not returned.
  EXPECT_EQ(read_error<std::vector<SnippetReplacement>>(
                R"([{"text":"a","expansion":"b"},{"text":"a"},{"text":"c","expansion":"d"}])"),
            "missing field `expansion`");
}

}  // namespace
}  // namespace zarn::transcription

namespace zarn::transcription {
namespace {

// Does the same as the helper near the top of the file. The unnamed namespace is the same one
// reopened, so a second definition under that name would not compile.
template <class T>
std::string options_error(std::string_view text) {
  auto r = json::read_text<T>(text);
  return r ? "(read)" : r.error().message;
}

TEST(TranscribeFileOptionsRecord, reads_defaults_nulls_and_the_positional_form) {
  // The JSON is flat, but most switches land in the nested settings. Capitalisation and
  // punctuation start as true, the other switches as false, and the punctuation style as Light.
  auto o = json::read_text<TranscribeFileOptions>(R"({"audioPath":"/a.ogg","language":"en","unknown":1})");
  ASSERT_TRUE(o) << o.error().to_string();
  const auto& s = o->settings;
  EXPECT_TRUE(s.useCapitalization && s.usePunctuation);
  EXPECT_FALSE(s.useSpokenPunctuation || s.useParagraphs || s.removeFillerWords || o->rambleMode ||
               o->meetingMode);
  EXPECT_TRUE(o->replaceParams.empty() && s.dictionaryHints.empty() && s.dictionaryCorrections.empty());
  EXPECT_FALSE(o->onlineModelId || o->ownerIdentity || s.profileType);
  EXPECT_EQ(s.punctuationStyle, PunctuationStyle::Light);

  // The array form fills members by position, and those after the second may be left off and take
  // their defaults.
  auto positional = json::read_text<TranscribeFileOptions>(R"(["/a.ogg","en"])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->audioPath, "/a.ogg");
  EXPECT_TRUE(positional->settings.useCapitalization);

  // A null is accepted for the optional model id, while a switch such as useParagraphs refuses it
  // below.
  auto nulls = json::read_text<TranscribeFileOptions>(
      R"({"audioPath":"/a","language":"","onlineModelId":null,"punctuationStyle":"light","dictionaryCorrections":[{"soundsLike":"kat","correctSpelling":"Cat"}]})");
  ASSERT_TRUE(nulls) << nulls.error().to_string();
  EXPECT_EQ(nulls->onlineModelId, std::nullopt);
  EXPECT_EQ(nulls->settings.punctuationStyle, PunctuationStyle::Light);
  EXPECT_EQ(nulls->settings.dictionaryCorrections.at(0).correctSpelling, "Cat");

  EXPECT_EQ(options_error<TranscribeFileOptions>(R"({"audioPath":"/a"})"), "missing field `language`");
  EXPECT_EQ(options_error<TranscribeFileOptions>(R"({"audioPath":"/a","language":"en","useParagraphs":null})")
                .rfind("invalid type: null", 0),
            0u);
  EXPECT_EQ(
      options_error<TranscribeFileOptions>(R"({"audioPath":"/a","language":"en","punctuationStyle":"loud"})")
          .rfind("unknown variant `loud`", 0),
      0u);
  // This array has 17 elements, one more than the record's 16. At the other end, a single element
  // is too short because the language has no default.
  EXPECT_NE(options_error<TranscribeFileOptions>(
                R"(["/a","en",true,true,false,null,false,false,false,null,[],[],[],false,null,null,0])"),
            "(read)");
  EXPECT_EQ(options_error<TranscribeFileOptions>(R"(["/a"])"),
            "invalid length 1, expected struct TranscribeFileOptions with 16 elements");
}

TEST(TranscribeFileOptionsRecord, a_setting_of_the_wrong_type_or_null_where_none_is_taken_is_refused) {
  // Columns count from 1 and point at the last character of the refused item: the first row's null
  // fills columns 55 to 58, so 58 is reported. A duplicate is reported at the end of the repeated
  // name, before its value is read. The last row shows the array form applying the same type
  // rules, with a null as its twelfth element.
  const std::pair<const char*, const char*> rows[] = {
      {R"({"audioPath":"/a","language":"en","useCapitalization":null})",
       "invalid type: null, expected a boolean at line 1 column 58"},
      {R"({"audioPath":"/a","language":"en","usePunctuation":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 52"},
      {R"({"audioPath":"/a","language":"en","punctuationStyle":"loud"})",
       "unknown variant `loud`, expected `full` or `light` at line 1 column 59"},
      {R"({"audioPath":"/a","language":"en","dictionaryHints":null})",
       "invalid type: null, expected a sequence at line 1 column 56"},
      {R"({"audioPath":"/a","language":"en","dictionaryCorrections":[["a"]]})",
       "invalid length 1, expected struct DictionaryCorrection with 2 elements at line 1 column 64"},
      {R"({"audioPath":"/a","language":"en","profileType":7})",
       "invalid type: integer `7`, expected a string at line 1 column 49"},
      {R"({"audioPath":"/a","language":"en","removeFillerWords":true,"removeFillerWords":true})",
       "duplicate field `removeFillerWords` at line 1 column 78"},
      {R"(["/a","en",true,true,false,"full",false,false,false,null,[],null])",
       "invalid type: null, expected a sequence at line 1 column 64"},
  };
  for (const auto& [text, error] : rows) {
    auto r = json::read_text<TranscribeFileOptions>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().to_string(), error) << text;
  }
}

}  // namespace
}  // namespace zarn::transcription
