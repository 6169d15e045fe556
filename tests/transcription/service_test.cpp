/*
 * Feeds short literals and small generated audio clips to the free functions that prepare a
 * transcription request, and compares the exact results. It covers the upload's content type and
 * file name, the endpoint URLs, the prompt built from dictation style flags, the WAV level
 * figures, and the checks on status and header text. The tests share no state. Most are tables in
 * which one row differs from another by the single detail that changes the answer, and the prompt
 * test also reads the log lines written on the way.
 */
#include "transcription/service.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "transcription/audio_fixtures.hpp"

namespace zarn::transcription {
namespace {

using namespace fixtures;
using worker_settings::PunctuationStyle;

TEST(UploadMetadata, names_the_type_by_its_bytes_first_then_its_extension) {
  // Known leading bytes beat the extension, so "x.wav" starting with ID3 is audio/mpeg. The MPEG
  // rows turn on the top three bits of the second byte: FB has them all set, DF does not. The M4A
  // literal is split because \x18 would otherwise swallow the f of ftyp as a hex digit, and its
  // length of 12 is given because it starts with NUL bytes. A dot in a folder name or at the start
  // of a name is no extension.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"x.bin", wav_i16(1, 8000, {1}), "audio/wav"},
      {"x.mp3", "OggS....", "audio/ogg"},
      {"x", "fLaC", "audio/flac"},
      {"x", "\x1A\x45\xDF\xA3", "audio/webm"},
      {"x",
       std::string("\0\0\0\x18"
                   "ftypM4A ",
                   12),
       "audio/mp4"},
      {"x.wav", "ID3\x03", "audio/mpeg"},
      {"x", "\xFF\xFB", "audio/mpeg"},
      {"x", "\xFF\xDF", "application/octet-stream"},
      {"/a/b/take.OPUS", "", "audio/opus"},
      {"take.Wave", "..", "audio/wav"},
      {"take.mpga", "..", "audio/mpeg"},
      {"take.aac", "..", "audio/aac"},
      {"take.oga", "..", "audio/ogg"},
      {"dir.wav/take", "..", "application/octet-stream"},
      {".wav", "..", "application/octet-stream"},
      {"take.xyz", "..", "application/octet-stream"},
  };
  for (const auto& [path, bytes, type] : cases) {
    const auto meta = infer_audio_upload_metadata(path, as_bytes(bytes));
    EXPECT_EQ(meta.content_type, type) << path;
  }
  // The caller's own stem is dropped, so "my meeting.m4a" leaves as audio.m4a. Only a known
  // extension is carried over; others become bin.
  EXPECT_EQ(infer_audio_upload_metadata("take.xyz", {}).file_name, "audio.bin");
  EXPECT_EQ(infer_audio_upload_metadata("my meeting.m4a", {}).file_name, "audio.m4a");
}

TEST(ServiceUrls, put_the_endpoint_on_the_path_and_drop_query_and_fragment) {
  // In the last row the query and fragment go first, which leaves /v1//, and then both trailing
  // slashes go before the endpoint is joined with one.
  const std::pair<const char*, const char*> cases[] = {
      {"https://t.example/v1/", "https://t.example/v1/batch-transcribe"},
      {"https://t.example", "https://t.example/batch-transcribe"},
      {"https://t.example/", "https://t.example/batch-transcribe"},
      {"https://t.example/v1//?k=secret#f", "https://t.example/v1/batch-transcribe"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(worker_batch_transcribe_url(in).value(), out) << in;
  EXPECT_EQ(worker_meeting_summary_url("http://127.0.0.1:9/api").value(),
            "http://127.0.0.1:9/api/meeting-summary");
  // rfind with position 0 tests for a prefix, so the detail after the colon may vary.
  EXPECT_EQ(worker_meeting_summary_url("::nope").error().rfind("Invalid transcription API URL: ", 0), 0u);
}

worker_settings::DictationSettings styled(bool capitalization, bool punctuation, PunctuationStyle style,
                                          bool fillers_removed) {
  return {.useCapitalization = capitalization,
          .usePunctuation = punctuation,
          .punctuationStyle = style,
          .removeFillerWords = fillers_removed};
}

TEST(Prompts, pick_the_register_by_the_style_flags) {
  struct Case {
    worker_settings::DictationSettings style;
    PrimingVariant variant;
  };
  // Without capitalization the register is very casual, whatever the punctuation flags say. With
  // it, full punctuation gives the formal one, while light or no punctuation gives the casual one.
  // Keeping filler words selects the WithFiller twin of each.
  const Case cases[] = {
      {styled(true, true, PunctuationStyle::Full, true), PrimingVariant::Formal},
      {styled(true, true, PunctuationStyle::Full, false), PrimingVariant::FormalWithFiller},
      {styled(true, true, PunctuationStyle::Light, false), PrimingVariant::CasualWithFiller},
      {styled(true, false, PunctuationStyle::Full, true), PrimingVariant::Casual},
      {styled(false, true, PunctuationStyle::Full, true), PrimingVariant::VeryCasual},
      {styled(false, false, PunctuationStyle::Light, false), PrimingVariant::VeryCasualWithFiller},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_priming_variant(c.style), c.variant) << language_priming::to_string(c.variant);

  // The capture has to exist before the first prompt is built, or the line counted further down
  // would be missed.
  testing::LogCapture logs;
  EXPECT_EQ(build_asr_initial_prompt("en", styled(true, true, PunctuationStyle::Light, false), {}),
            "Transcript: Um, I think we should, uh, move forward with this project, let me know if that "
            "works for you");
  // The glossary terms are joined by commas and come before the example. This register's example
  // has neither capitals nor a closing full stop.
  EXPECT_EQ(
      build_asr_initial_prompt("de-DE", styled(false, true, PunctuationStyle::Full, true), {"Zarn", "Opus"}),
      "Glossary: Zarn, Opus. Transcript: i think we should move forward with this project");
  EXPECT_EQ(
      build_asr_initial_prompt("de", styled(true, false, PunctuationStyle::Full, true), {}),
      "Transcript: Ich denke, wir sollten mit dem Projekt weitermachen, sag Bescheid, ob das für dich passt");
  EXPECT_EQ(logs.matching("[recording] ASR prompt (variant=CasualWithFiller): \"Transcript: Um,").size(), 1u);

  // A skipped prompt is nullopt rather than an empty string, and the skip is logged with the
  // model's name.
  EXPECT_EQ(build_realtime_asr_initial_prompt("zarn-5", "en", {}, {}), std::nullopt);
  EXPECT_EQ(logs.matching("[recording] Skipping example ASR prompt for realtime model=zarn-5").size(), 1u);
  EXPECT_TRUE(build_realtime_asr_initial_prompt("zarn-1", "en", {}, {}).has_value());
}

TEST(LevelStats, read_16_bit_wav_only) {
  // The peak of -32768 is 32768, which does not fit in 16 bits, so the result needs a wider type.
  // Samples are scaled by 32768 before the mean: -1, 0 and 0.5 give sqrt(1.25 / 3), about 0.645.
  auto stats = calculate_wav_level_stats(as_bytes(wav_i16(1, 8000, {-32768, 0, 16384})));
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->peak, 32768);
  EXPECT_NEAR(stats->rms, std::sqrt((1.0 + 0.25) / 3), 1e-12);
  // A WAV with no samples is valid and reports zeros, so the mean must not divide by a count of
  // zero.
  auto silent = calculate_wav_level_stats(as_bytes(wav_i16(1, 8000, {})));
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->peak, 0);
  EXPECT_EQ(silent->rms, 0);
  EXPECT_FALSE(calculate_wav_level_stats(as_bytes(wav_bytes(1, 8000, 8, "ab"))));
  EXPECT_FALSE(calculate_wav_level_stats(as_bytes(ogg_opus_bytes(1, 312, 1))));
  EXPECT_FALSE(calculate_wav_level_stats(as_bytes(wav_i16(1, 8000, {1, 2, 3}).substr(0, 47))));
}

TEST(StatusLines, carry_the_code_and_its_reason) {
  EXPECT_EQ(status_line(401), "401 Unauthorized");
  EXPECT_EQ(status_line(500), "500 Internal Server Error");
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(507), "507 Insufficient Storage");  // a full disk behind the service
  EXPECT_EQ(status_line(302), "302 Found");
  // A code with no known reason is printed alone, with no trailing space.
  EXPECT_EQ(status_line(599), "599");
  // Tab is the control character that passes here, while a newline is refused. The length limit is
  // inclusive at most: 129 characters fail against 128.
  EXPECT_TRUE(check_header_text("The language", "pt-BR\t", 64));
  EXPECT_EQ(check_header_text("The language", "en\n", 64).error(), "The language holds a control character");
  EXPECT_FALSE(check_header_text("The model id", std::string(129, 'm'), 128));
}

}  // namespace
}  // namespace zarn::transcription
