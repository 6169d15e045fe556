#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "base/json/parse.hpp"
#include "meeting_storage/manifest.hpp"
#include "storage_fixture.hpp"
#include "support/failing_syscalls.hpp"
#include "support/file_size_limit.hpp"
#include "support/log_capture.hpp"

namespace zarn::meeting_storage::testing {
namespace {

std::string read_text(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

MeetingRecoveryMetadata manifest_of(const stdfs::path& p) {
  auto m = parse_manifest(read_text(p));
  EXPECT_TRUE(m) << m.error();
  return m.value_or(MeetingRecoveryMetadata{});
}

using Session = StorageFixture;

TEST_F(Session, creation_writes_two_empty_tracks_and_a_recording_manifest_with_all_twelve_members) {
  auto s = storage_.create_with_config(kMicRate, kSystemRate, sample_config());
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(std::regex_match(s->session_id, std::regex(R"(meet_\d{8}_\d{6}_\d{3}_\d+_\d+)")))
      << s->session_id;
  EXPECT_EQ(stdfs::file_size(s->mic_pcm_path), 0u);
  EXPECT_EQ(stdfs::file_size(s->system_pcm_path), 0u);
  const std::string text = read_text(s->metadata_path);
  auto value = json::parse(text);
  ASSERT_TRUE(value);
  std::vector<std::string> keys;
  for (const auto& m : value->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"sessionId", "status", "startedAt", "micSampleRate",
                                            "systemSampleRate", "micWavPath", "systemWavPath", "micAudioPath",
                                            "systemAudioPath", "stereoAudioPath", "durationMs", "config"}));
  EXPECT_NE(text.find("\n  \"status\": \"recording\""), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
  const auto m = manifest_of(s->metadata_path);
  EXPECT_TRUE(std::regex_match(
      m.started_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << m.started_at;
  EXPECT_EQ(m.config, sample_config());
  EXPECT_FALSE(m.mic_audio_path || m.system_audio_path || m.stereo_audio_path || m.duration_ms ||
               m.mic_wav_path);
}

TEST_F(Session, identifiers_made_in_one_millisecond_differ_in_their_counter) {
  runtime::ManualClock frozen;
  MeetingStorage storage(dirs(), jobs_, frozen);
  auto a = storage.create_with_config(kMicRate, kSystemRate, {});
  auto b = storage.create_with_config(kMicRate, kSystemRate, {});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->session_id, b->session_id);
  EXPECT_EQ(a->session_id.substr(0, a->session_id.rfind('_')),
            b->session_id.substr(0, b->session_id.rfind('_')));
}

TEST(Rfc3339, fractions_take_the_fewest_of_three_six_or_nine_digits) {
  using namespace std::chrono;
  const system_clock::time_point base{seconds(1'772'357'405)};
  const struct {
    nanoseconds add;
    const char* text;
  } cases[] = {{nanoseconds(0), "2026-03-01T09:30:05+00:00"},
               {milliseconds(120), "2026-03-01T09:30:05.120+00:00"},
               {microseconds(120'500), "2026-03-01T09:30:05.120500+00:00"},
               {nanoseconds(1), "2026-03-01T09:30:05.000000001+00:00"}};
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339_utc(base + duration_cast<system_clock::duration>(c.add)), c.text);
  }
}

TEST_F(Session, rewriting_keeps_started_at_and_drops_a_stereo_path_and_a_broken_manifest_is_left_alone) {
  auto s = storage_.create_with_config(kMicRate, kSystemRate, {});
  ASSERT_TRUE(s);
  const auto started = manifest_of(s->metadata_path).started_at;
  ASSERT_TRUE(storage_.record_manifest_stereo_path(s->metadata_path, temp() / "x.opus"));
  ASSERT_TRUE(storage_.write_metadata(*s, "finalized", std::nullopt, std::nullopt, 5));
  const auto m = manifest_of(s->metadata_path);
  EXPECT_EQ(m.started_at, started);
  EXPECT_FALSE(m.stereo_audio_path);
  EXPECT_EQ(m.duration_ms, 5u);
  {
    std::ofstream(s->metadata_path) << "{not json";
  }
  auto r = storage_.write_metadata(*s, "finalized", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to read existing recovery metadata: ")) << r.error();
  EXPECT_EQ(read_text(s->metadata_path), "{not json");
}

TEST_F(Session, encoding_refuses_a_missing_or_non_file_track) {
  auto s = storage_.create_with_config(kMicRate, kSystemRate, {});
  ASSERT_TRUE(s);
  stdfs::remove(s->mic_pcm_path);
  auto missing = storage_.finalize_to_opus(*s, s->session_id, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Missing recovery PCM " + s->mic_pcm_path.string()))
      << missing.error();
  stdfs::create_directory(s->mic_pcm_path);
  auto dir = storage_.finalize_to_opus(*s, s->session_id, std::nullopt);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "Recovery PCM is not a file: " + s->mic_pcm_path.string());
}

TEST_F(Session, a_manifest_with_extra_members_or_without_the_optional_ones_reads) {
  const std::string minimal =
      R"({"sessionId":"meet_a","status":"recording","startedAt":"x","micSampleRate":1,"systemSampleRate":2,"extra":[1]})";
  auto m = parse_manifest(minimal);
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->config);
  auto twice = parse_manifest(
      R"({"sessionId":"a","sessionId":"b","status":"s","startedAt":"x","micSampleRate":1,"systemSampleRate":2})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate field `sessionId`"), std::string::npos) << twice.error();
  auto missing =
      parse_manifest(R"({"sessionId":"a","startedAt":"x","micSampleRate":1,"systemSampleRate":2})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `status`"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace zarn::meeting_storage::testing
