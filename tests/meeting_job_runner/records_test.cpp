// The transcript and settings records as the job row stores them, the two answers the sources
// read, and the dictionary's replace mappings.

#include "meeting_job_runner/records.hpp"

#include <gtest/gtest.h>

namespace zarn::meeting_job_runner {
namespace {

TEST(BuiltTranscriptRecord, writes_members_in_order_without_absent_ones_and_reads_back_the_same) {
  // The duration and the microphone text are left unset, so the written record must omit both
  // members instead of writing null.
  const BuiltTranscript t{
      .combinedTranscript = "Participant:\nhi",
      .systemTranscript = "hi",
      .segments =
          {{.end = 1.5, .speaker = "Participant", .speakerId = "Participant", .start = 0, .text = "hi"}},
      .wordCount = 2};
  const auto text = write_built_transcript(t);
  // The text is compared byte for byte, which pins the member order and the number format: a start
  // of 0 is written as 0.0.
  EXPECT_EQ(text,
            R"({"combinedTranscript":"Participant:\nhi","systemTranscript":"hi","segments":[{"end":1.5,)"
            R"("speaker":"Participant","speakerId":"Participant","start":0.0,"text":"hi"}],"wordCount":2})");
  EXPECT_EQ(parse_built_transcript(text), t);

  auto full = t;
  full.duration = 61000;
  full.micTranscript = "hello";
  const auto full_text = write_built_transcript(full);
  // The two optional members take their place between the combined and the system text and are not
  // appended at the end. The prefix is enough here, as the rest was compared above.
  EXPECT_TRUE(full_text.starts_with(
      R"({"combinedTranscript":"Participant:\nhi","duration":61000,"micTranscript":"hello","systemTranscript":"hi",)"))
      << full_text;
  EXPECT_EQ(parse_built_transcript(full_text), full);
  // A null duration reads as none.
  EXPECT_EQ(
      parse_built_transcript(R"({"combinedTranscript":"x","duration":null,"segments":[],"wordCount":0})")
          ->duration,
      std::nullopt);
}

// Parse errors are plain strings with a fixed prefix. Most rows leave out the position that may
// follow, so only the beginning of each message is compared.
TEST(BuiltTranscriptRecord, unreadable_journals_name_what_is_wrong) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The rows cover the outer object, a nested passage and the text after the closing brace. A
  // missing member inside a passage is reported by its own name, and a repeated member is an error
  // instead of the last one winning.
  const Case cases[] = {
      {"{}", "Bad journaled transcript: missing field `combinedTranscript` at line 1 column 2"},
      {R"({"combinedTranscript":"x","segments":[{"end":1,"speaker":"You","start":0,"text":"a"}],"wordCount":1})",
       "Bad journaled transcript: missing field `speakerId`"},
      {R"({"combinedTranscript":"x","combinedTranscript":"y","segments":[],"wordCount":0})",
       "Bad journaled transcript: duplicate field `combinedTranscript`"},
      {R"("x")", "Bad journaled transcript: invalid type: string \"x\", expected struct BuiltTranscript"},
      {R"([])", "Bad journaled transcript: invalid type: sequence, expected struct BuiltTranscript"},
      {R"({"combinedTranscript":"x","segments":[],"wordCount":0} x)",
       "Bad journaled transcript: trailing characters"},
      {R"({"combinedTranscript":"x","segments":[5],"wordCount":0})",
       "Bad journaled transcript: invalid type: integer `5`, expected struct MergedSegment"},
  };
  for (const auto& c : cases) {
    auto r = parse_built_transcript(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.expected)) << r.error();
  }
}

TEST(TranscriptionRequestRecord, missing_members_take_their_defaults) {
  // White space around the object is accepted, unlike the trailing text rejected further below.
  auto only_language = parse_transcription_request(R"(  {"language":"de","ownerIdentity":"x"} )");
  ASSERT_TRUE(only_language) << only_language.error().message;
  EXPECT_EQ(*only_language, (TranscriptionRequest{.language = "de", .owner_identity = "x"}));
  EXPECT_TRUE(only_language->settings.useCapitalization && only_language->settings.usePunctuation);
  EXPECT_FALSE(only_language->settings.useParagraphs || only_language->settings.removeFillerWords);

  EXPECT_EQ(parse_transcription_request("{}")->language, "en");
  // Only an absent language becomes "en". A blank one is passed on as it stands, so whoever uses
  // the language has to expect blanks.
  EXPECT_EQ(parse_transcription_request(R"({"language":"   "})")->language, "   ");
  // An explicit light style holds even though paragraphs are on, which would otherwise select the
  // full style. A null model reads the same as an absent one.
  auto full = parse_transcription_request(
      R"({"punctuationStyle":"light","onlineModelId":null,"dictionaryHints":["Zarn"],)"
      R"("dictionaryCorrections":[{"soundsLike":"sarn","correctSpelling":"Zarn"}],"useParagraphs":true})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->settings.punctuationStyle, worker_settings::PunctuationStyle::Light);
  EXPECT_EQ(full->online_model_id, std::nullopt);
  EXPECT_EQ(full->settings.dictionaryHints, std::vector<std::string>{"Zarn"});
  EXPECT_EQ(full->settings.dictionaryCorrections, (std::vector<llm::DictionaryCorrection>{{"sarn", "Zarn"}}));
  EXPECT_TRUE(full->settings.useParagraphs);
}

// What a job's transcription takes from its stored settings.
struct Decoded {
  // The rows below fill this struct by position, so the order of the members matters: swapping two
  // of the booleans would still compile and change what the rows expect.
  std::string language;
  bool capitalization = false;
  bool punctuation = false;
  worker_settings::PunctuationStyle style = worker_settings::PunctuationStyle::Full;
  bool paragraphs = false;
  bool fillers_removed = false;
  std::optional<std::string> model;
  std::vector<std::string> hints;
  std::vector<llm::DictionaryCorrection> corrections;
  // The defaulted comparison takes in each member, so one added later is compared without further
  // work, provided that decoded() also fills it.
  friend bool operator==(const Decoded&, const Decoded&) = default;
};

// The language and the model sit on the request itself and the rest in its settings; this flattens
// both into one value that a row can state.
Decoded decoded(const TranscriptionRequest& r) {
  const auto& s = r.settings;
  return {.language = r.language,
          .capitalization = s.useCapitalization,
          .punctuation = s.usePunctuation,
          .style = s.punctuationStyle,
          .paragraphs = s.useParagraphs,
          .fillers_removed = s.removeFillerWords,
          .model = r.online_model_id,
          .hints = s.dictionaryHints,
          .corrections = s.dictionaryCorrections};
}

TEST(TranscriptionRequestRecord, rows_stored_by_every_writer_so_far_decode_to_the_request_they_recorded) {
  using enum worker_settings::PunctuationStyle;
  // The last rows pin how a missing style is derived: paragraphs on give Full, off give Light. A
  // null style is treated as missing, and since paragraphs default to off, the row with nothing
  // else decodes to Light. Changing a default here changes how rows already stored are read.
  const struct {
    const char* row;
    Decoded expected;
  } cases[] = {
      // Every switch on, with a model, an owner, hints and a correction.
      {R"({"dictionaryCorrections":[{"correctSpelling":"Zarn","soundsLike":"sarn"}],"dictionaryHints":["Zarn","Opus"],)"
       R"("language":"de","onlineModelId":"zarn-2","ownerIdentity":"user_1","punctuationStyle":"full",)"
       R"("removeFillerWords":true,"useCapitalization":true,"useParagraphs":true,"usePunctuation":true})",
       {"de", true, true, Full, true, true, "zarn-2", {"Zarn", "Opus"}, {{"sarn", "Zarn"}}}},
      // Every switch off.
      {R"({"dictionaryCorrections":[],"dictionaryHints":[],"language":"en","onlineModelId":null,"ownerIdentity":null,)"
       R"("punctuationStyle":"light","removeFillerWords":false,"useCapitalization":false,"useParagraphs":false,)"
       R"("usePunctuation":false})",
       {"en", false, false, Light, false, false, std::nullopt, {}, {}}},
      // A list of corrections, and a light style chosen beside paragraphs.
      {R"({"dictionaryCorrections":[{"correctSpelling":"Zarn","soundsLike":"zorn"},)"
       R"({"correctSpelling":"OpenAI","soundsLike":"open ai"}],"dictionaryHints":[],"language":"en",)"
       R"("onlineModelId":null,"ownerIdentity":"user_2","punctuationStyle":"light","removeFillerWords":false,)"
       R"("useCapitalization":true,"useParagraphs":true,"usePunctuation":true})",
       {"en", true, true, Light, true, false, std::nullopt, {}, {{"zorn", "Zarn"}, {"open ai", "OpenAI"}}}},
      // Older rows, before the style, fillers, model, owner and corrections were kept: the style
      // follows the paragraphs and the rest take the defaults.
      {R"({"dictionaryHints":["Zarn"],"language":"en","useCapitalization":true,"useParagraphs":false,"usePunctuation":true})",
       {"en", true, true, Light, false, false, std::nullopt, {"Zarn"}, {}}},
      {R"({"language":"fr","useParagraphs":true})",
       {"fr", true, true, Full, true, false, std::nullopt, {}, {}}},
      {R"({"punctuationStyle":null})", {"en", true, true, Light, false, false, std::nullopt, {}, {}}},
  };
  for (const auto& c : cases) {
    auto r = parse_transcription_request(std::string(c.row));
    ASSERT_TRUE(r) << c.row << ": " << r.error().message;
    EXPECT_EQ(decoded(*r), c.expected) << c.row;
  }
}

// An absent row and one of white space only share a message of their own, before any parsing is
// tried.
TEST(TranscriptionRequestRecord, absent_blank_and_unreadable_settings_are_retried_errors) {
  struct Case {
    std::optional<std::string> text;
    std::string expected;
  };
  // Null is not accepted everywhere: it is an error for the language and the switches, though the
  // model, the owner and the style accept it.
  const Case cases[] = {
      {std::nullopt, "Missing transcription settings required to retry"},
      {" \n\t", "Missing transcription settings required to retry"},
      {R"({"language":null})", "Bad transcription settings: invalid type: null, expected a string"},
      {R"({"useCapitalization":null})", "Bad transcription settings: invalid type: null, expected a boolean"},
      {R"({"language":"de","language":"fr"})", "Bad transcription settings: duplicate field `language`"},
      {R"({"punctuationStyle":"heavy"})", "Bad transcription settings: unknown variant `heavy`"},
      {R"({} {})", "Bad transcription settings: trailing characters"},
      {R"(7)", "Bad transcription settings: invalid type: integer `7`, expected struct TranscriptionRequest"},
  };
  for (const auto& c : cases) {
    auto r = parse_transcription_request(c.text);
    ASSERT_FALSE(r) << c.text.value_or("<absent>");
    // This parser's error carries a kind beside the message, unlike the plain string of the
    // transcript parser. Transient marks the step as one to retry.
    EXPECT_EQ(r.error().kind, StepErrorKind::Transient);
    EXPECT_TRUE(r.error().message.starts_with(c.expected)) << r.error().message;
  }
}

TEST(SourceAnswers, audio_urls_need_both_track_urls_and_the_realtime_pair_takes_nulls) {
  auto urls = read_meeting_audio_urls(R"({"micUrl":"m","systemUrl":"s","stereoUrl":null})");
  ASSERT_TRUE(urls) << urls.error();
  EXPECT_EQ(*urls, (MeetingAudioUrls{"m", "s", std::nullopt}));
  // The URL is kept with its blanks; reading does not trim.
  EXPECT_EQ(read_meeting_audio_urls(R"({"micUrl":"m","systemUrl":"s","stereoUrl":" x "})")->stereoUrl, " x ");
  // A stereo URL does not make up for a missing track URL.
  auto no_mic = read_meeting_audio_urls(R"({"systemUrl":"s","stereoUrl":"x"})");
  ASSERT_FALSE(no_mic);
  EXPECT_TRUE(no_mic.error().starts_with("missing field `micUrl`")) << no_mic.error();
  // These errors have no prefix of their own, so a caller that wants context has to add it.
  EXPECT_NE(read_meeting_audio_urls("[]").error().find("struct MeetingAudioUrls"), std::string::npos);

  auto pair = read_realtime_pair(R"({"mic":null,"system":{"text":"hi","duration":1200}})");
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(pair->mic, std::nullopt);
  EXPECT_EQ(pair->system->text, "hi");
  EXPECT_EQ(pair->system->duration, 1200u);
  // An empty object is a valid answer with neither track. Absent and null members both read as
  // none.
  EXPECT_EQ(read_realtime_pair("{}"), RealtimePair{});
  // The repeated member is rejected even though both values are null, so duplicates are detected
  // by name and not by value.
  EXPECT_TRUE(read_realtime_pair(R"({"mic":null,"mic":null})").error().starts_with("duplicate field `mic`"));
  EXPECT_NE(read_realtime_pair("true").error().find("struct RealtimePair"), std::string::npos);
}

// The first string of each pair is what was heard and the second the spelling to put in its place.
std::vector<llm::DictionaryCorrection> corrections(
    std::initializer_list<std::pair<std::string, std::string>> list) {
  std::vector<llm::DictionaryCorrection> out;
  for (const auto& [from, to] : list) out.push_back({from, to});
  return out;
}

TEST(ReplaceMappings, corrections_become_lower_cased_phrases_with_their_spelling) {
  struct Case {
    std::string name;
    std::vector<llm::DictionaryCorrection> input;
    std::vector<std::string> expected;
  };
  // One character over the limit of 64 for a phrase; the row that uses it follows with exactly 64,
  // which must still get through.
  const std::string phrase_65(65, 'x');
  // Each result is the phrase, a colon and the spelling. Lengths show the limits: "ü" and 63
  // letters are 64 scalar values but 65 bytes and pass, and a spelling passes at 80 and drops out
  // at 81. A single word of three letters is skipped and one of four is kept, while "g p t" passes
  // because it has blanks. Duplicates are found after folding, so "Acme Corp" and "acme   corp"
  // are the same phrase.
  const Case cases[] = {
      {"runs of white space collapse", corrections({{"Pay   Roll", "PayRoll"}}), {"pay roll:PayRoll"}},
      {"line breaks collapse too",
       corrections({{" stand\n up ", " Stand-up\tcall "}}),
       {"stand up:Stand-up call"}},
      {"a short single word is skipped", corrections({{"gpt", "GPT-4"}}), {}},
      {"a short phrase with blanks is kept", corrections({{"g p t", "GPT"}}), {"g p t:GPT"}},
      {"a case-only change is skipped", corrections({{"Data", "data"}}), {}},
      {"a case-only change beyond ASCII is skipped", corrections({{"ÉCOLE", "école"}}), {}},
      {"the first spelling of a phrase wins",
       corrections({{"Acme Corp", "ACME Corporation"}, {"acme   corp", "Acme Inc"}}),
       {"acme corp:ACME Corporation"}},
      {"blank sides are skipped", corrections({{"   ", "x"}, {"hello", " "}}), {}},
      {"a phrase too long does not block a later one",
       corrections({{phrase_65, "short"}, {std::string(64, 'x'), "ok"}}),
       {std::string(64, 'x') + ":ok"}},
      {"lengths count scalar values, not bytes",
       corrections({{"ü" + std::string(63, 'u'), "x"},
                    {"word", "ö" + std::string(79, 'z')},
                    {"other", "ö" + std::string(80, 'z')}}),
       {"ü" + std::string(63, 'u') + ":x", "word:ö" + std::string(79, 'z')}},
  };
  // The whole list is compared, so a skipped correction must leave no empty entry behind.
  for (const auto& c : cases) EXPECT_EQ(build_deepgram_replace_mappings(c.input), c.expected) << c.name;
}

TEST(ReplaceMappings, stop_at_fifty) {
  std::vector<llm::DictionaryCorrection> many;
  std::vector<std::string> expected;
  for (int i = 0; i < 80; ++i) {
    many.push_back({"phrase " + std::to_string(i), "P" + std::to_string(i)});
    // The first fifty in input order are kept. Each of the 80 would qualify by itself, so only the
    // cap can drop the rest.
    if (i < 50) expected.push_back("phrase " + std::to_string(i) + ":P" + std::to_string(i));
  }
  EXPECT_EQ(build_deepgram_replace_mappings(many), expected);
  // A no-break space counts as white space, so this text is blank and gives no value instead of an
  // empty string.
  EXPECT_EQ(normalize_deepgram_replace_text(" \u00a0\n"), std::nullopt);
  // The wide space between the letters becomes one ordinary blank, and the ends are trimmed.
  EXPECT_EQ(normalize_deepgram_replace_text("\u00a0a\u2003 b "), "a b");
}

}  // namespace
}  // namespace zarn::meeting_job_runner
