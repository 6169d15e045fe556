#include <gtest/gtest.h>

#include "dictation/recording_actor.hpp"

namespace zarn::dictation {
namespace {

// Either transcript gives the take its text and instruction; the service's duration wins and the
// take's measured length fills in only a missing one.
TEST(TakeResult, the_services_duration_wins_and_the_measured_length_fills_in_a_missing_one) {
  struct Case {
    std::optional<std::uint64_t> given;
    std::uint64_t expected;
  };
  for (const auto& c : {Case{std::nullopt, 900}, Case{1200, 1200}, Case{0, 0}}) {
    realtime::RealtimeUploadResult upload;
    upload.text = "hello";
    upload.duration_ms = c.given;
    upload.edit_instruction = "shorter";
    const FileTranscript file{"hello", c.given, "shorter"};
    for (const auto& result : {transcription_result_of(upload, 900), transcription_result_of(file, 900)}) {
      EXPECT_EQ(result.text, "hello");
      EXPECT_EQ(result.duration_ms, c.expected);
      EXPECT_EQ(result.edit_instruction, "shorter");
      EXPECT_FALSE(result.audio_path || result.audio_save_id || result.peak_level || result.edit_applied);
    }
  }
}

// Every member of the take's result reaches the front end in its own place.
TEST(TakeResult, every_member_reaches_the_streaming_result_in_its_own_place) {
  const TranscriptionResult take{"text", "/tmp/a.ogg", "save-1", 1500, 0.5f, "instruction", true};
  EXPECT_EQ(streaming_result_of(take),
            (types::StreamingResult{"text", "/tmp/a.ogg", "save-1", 1500, 0.5f, "instruction", true}));
  EXPECT_EQ(streaming_result_of(TranscriptionResult{.text = "only"}),
            (types::StreamingResult{.text = "only"}));
}

}  // namespace
}  // namespace zarn::dictation
