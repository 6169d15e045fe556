/*
 * Pins the JSON form of the records that describe a meeting recording, mostly as whole strings, so
 * that member order and spacing count. The records differ in how they treat absent values, some
 * writing null and some leaving the member out, and the tests fix which does which. Later tests
 * cover the reading of enumerations and the exported type descriptions, whose members are checked
 * by position, so adding or moving a member means changing the expectations here.
 */
#include "meeting_types/records.hpp"

#include <gtest/gtest.h>

#include "base/json/read.hpp"
#include "base/json/record.hpp"
#include "base/json/write.hpp"

namespace zarn::meeting_types {
namespace {

TEST(RecordingState, idle_and_processing_write_every_member_as_null) {
  EXPECT_EQ(
      json::write_text(MeetingRecordingState{}),
      R"({"phase":"idle","sessionId":null,"startedAtMs":null,"noteId":null,"title":null,"workspaceId":null})");
  MeetingRecordingState processing;
  processing.phase = MeetingRecordingPhase::Processing;
  // rfind with position 0 can match just at the start, so this is a prefix check.
  EXPECT_EQ(json::write_text(processing).rfind(R"({"phase":"processing","sessionId":null,)", 0), 0u);
  MeetingRecordingState recording{MeetingRecordingPhase::Recording, "meet_1", 1700000000123u, {}, {}, "w"};
  EXPECT_EQ(
      json::write_text(recording),
      R"({"phase":"recording","sessionId":"meet_1","startedAtMs":1700000000123,"noteId":null,"title":null,)"
      R"("workspaceId":"w"})");
}

TEST(RecordingResult, optional_members_are_left_out_and_peaks_are_null_or_shortest_floats) {
  // Filled by position, so a member added in the middle shifts the rest. Empty peaks are written
  // as null, whereas the stereo path and both transcriptions disappear: eight of the eleven
  // members remain.
  MeetingRecordingResult bare{"meet_1", "/t/mic.opus", "/t/sys.opus", {}, 1500, {}, false, {}, true, {}, {}};
  EXPECT_EQ(json::write_text(bare),
            R"({"meetingSessionId":"meet_1","micAudioPath":"/t/mic.opus","systemAudioPath":"/t/sys.opus",)"
            R"("durationMs":1500,"micPeakLevel":null,"micStreamError":false,"systemPeakLevel":null,)"
            R"("systemCaptureError":true})");
  MeetingRecordingResult full = bare;
  full.stereo_audio_path = "/t/st.opus";
  full.mic_peak_level = 0.1f;
  full.system_peak_level = 1.0f;
  full.mic_transcription = json::Value::object();
  full.mic_transcription->push("text", "hi");
  // The stereo path takes its place between systemAudioPath and durationMs, and the transcription
  // that is still unset stays out.
  EXPECT_EQ(json::write_text(full),
            R"({"meetingSessionId":"meet_1","micAudioPath":"/t/mic.opus","systemAudioPath":"/t/sys.opus",)"
            R"("stereoAudioPath":"/t/st.opus","durationMs":1500,"micPeakLevel":0.1,"micStreamError":false,)"
            R"("systemPeakLevel":1.0,"systemCaptureError":true,"micTranscription":{"text":"hi"}})");
}

TEST(RecordingResult, peak_floats_read_back_to_the_same_float) {
  // The values include the largest finite float, the smallest normal one and the largest below 1.
  for (float f : {0.1f, 0.33333334f, 1e-7f, 0.99999994f, 3.4028235e38f, 1.17549435e-38f}) {
    const std::string text = json::dump(json::write_f32(f));
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), f) << text;
    // Widened to double, 0.1f would print as 0.10000000149011612, which is 19 characters; the
    // limit catches such longer forms.
    EXPECT_LE(text.size(), 16u) << text;
  }
}

TEST(Recovered, absent_values_are_written_as_null_and_the_config_compact) {
  // Here an absent stereo path is written as null, unlike in the recording result.
  RecoveredMeetingRecording r{"meet_1", "/m", "/s", {}, {}, "2026-01-01T00:00:00Z", {}};
  EXPECT_EQ(
      json::write_text(std::vector<RecoveredMeetingRecording>{r}),
      R"([{"meetingSessionId":"meet_1","micAudioPath":"/m","systemAudioPath":"/s","stereoAudioPath":null,)"
      R"("durationMs":null,"startedAt":"2026-01-01T00:00:00Z","config":null}])");
  // A configuration that holds nothing but defaults is still written as an object, not as null.
  r.config = MeetingRecordingConfig{};
  r.duration_ms = 42;
  const std::string text = json::write_text(r);
  EXPECT_NE(text.find(R"("durationMs":42,)"), std::string::npos);
  EXPECT_NE(text.find(R"("config":{"ownerIdentity":null,)"), std::string::npos);
  EXPECT_EQ(json::write_text(std::vector<RecoveredMeetingRecording>{}), "[]");
}

TEST(Enumerations, are_bare_strings) {
  EXPECT_EQ(json::write_text(MeetingRecoveryState::Complete), R"("complete")");
  EXPECT_EQ(json::write_text(MeetingRecoveryState::Checking), R"("checking")");
  EXPECT_EQ(json::write_text(MeetingRecordingStartResult{"meet_9"}), R"({"sessionId":"meet_9"})");
}

TEST(TypeExport, the_replies_name_their_members_types_optionality_and_documentation) {
  const auto types = json::export_types<MeetingRecordingState, MeetingRecordingResult,
                                        MeetingRecordingStartResult, MeetingRecoveryState>();
  std::vector<std::string> names;
  for (const auto& t : types) names.push_back(t.name);
  // Each named type once, a member's type after its first user.
  EXPECT_EQ(names, (std::vector<std::string>{"MeetingRecordingState", "MeetingRecordingPhase",
                                             "MeetingRecordingResult", "MeetingRecordingStartResult",
                                             "MeetingRecoveryState"}));
  // The indexes below follow the order checked above: 0 is the state, 1 its phase, 2 the result, 4
  // the recovery state.
  const auto& state = types[0];
  EXPECT_EQ(state.doc, kMeetingRecordingStateDoc);
  ASSERT_EQ(state.members.size(), 6u);
  // The third value tells whether the member is optional; it is true for the option types.
  EXPECT_EQ(state.members[0], (json::MemberExport{"phase", "MeetingRecordingPhase", false, ""}));
  EXPECT_EQ(state.members[2], (json::MemberExport{"startedAtMs", "option<u64>", true, ""}));
  EXPECT_EQ(types[1].variants, (std::vector<std::string>{"idle", "recording", "paused", "processing"}));

  const auto& result = types[2];
  ASSERT_EQ(result.members.size(), 11u);
  EXPECT_EQ(result.members[3], (json::MemberExport{"stereoAudioPath", "option<string>", true,
                                                   std::string(kStereoAudioPathDoc)}));
  EXPECT_EQ(result.members[4], (json::MemberExport{"durationMs", "u64", false, ""}));
  EXPECT_EQ(result.members[5].type, "option<f32>");
  EXPECT_EQ(result.members[9].type, "option<TranscriptionResult>");
  EXPECT_EQ(types[4].variants, (std::vector<std::string>{"checking", "recovering", "complete", "failed"}));
}

TEST(Enumerations, read_back_by_their_wire_names_only) {
  EXPECT_EQ(*json::read_text<MeetingRecordingPhase>(R"("paused")"), MeetingRecordingPhase::Paused);
  // Names are matched with their case: complete is known, Complete is not.
  auto unknown = json::read_text<MeetingRecoveryState>(R"("Complete")");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().to_string().find("unknown variant `Complete`"), std::string::npos)
      << unknown.error().to_string();
}

}  // namespace
}  // namespace zarn::meeting_types
