#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/fs/fs.hpp"
#include "meeting_jobs/job_audio.hpp"
#include "meeting_storage/manifest.hpp"
#include "storage_fixture.hpp"
#include "support/log_capture.hpp"

namespace zarn::meeting_storage::testing {
namespace {

void write(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string manifest_json(const std::string& id, const std::string& status, const std::string& mic = "",
                          const std::string& system = "", const std::string& extra = "") {
  auto quoted = [](const std::string& s) { return s.empty() ? std::string("null") : "\"" + s + "\""; };
  return "{\"sessionId\":\"" + id + "\",\"status\":\"" + status +
         "\",\"startedAt\":\"2026-01-01T00:00:00+00:00\",\"micSampleRate\":16000,\"systemSampleRate\":48000,"
         "\"micAudioPath\":" +
         quoted(mic) + ",\"systemAudioPath\":" + quoted(system) + extra + "}";
}

std::vector<std::string> listed_ids(MeetingStorage& storage, const std::optional<stdfs::path>& data) {
  auto list = storage.list_recovered_meeting_recordings(data);
  EXPECT_TRUE(list) << list.error();
  std::vector<std::string> ids;
  for (const auto& r : list.value_or(std::vector<meeting_types::RecoveredMeetingRecording>{}))
    ids.push_back(r.meeting_session_id);
  return ids;
}

class Recovery : public StorageFixture {
 protected:
  // A stopped recording whose audio stayed in the temporary folder: the stop had no data folder.
  std::pair<MeetingRecoverySession, FinalizedMeetingAudio> stopped_in_temp(double seconds) {
    const auto session = recording(seconds);
    auto opts = options();
    opts.app_data_dir.reset();
    auto audio = storage_.finalize(session, opts);
    EXPECT_TRUE(audio) << audio.error();
    return {session, audio.value_or(FinalizedMeetingAudio{})};
  }
};

TEST_F(Recovery, without_a_recovery_root_recovery_succeeds_and_nothing_is_listed) {
  EXPECT_TRUE(storage_.recover_orphaned_meeting_recordings({}));
  EXPECT_TRUE(listed_ids(storage_, data()).empty());
}

TEST_F(Recovery, an_unfinished_recording_is_encoded_persisted_and_listed_once_and_its_partial_files_go) {
  const auto session = recording(0.5);
  // What a stop cut short during its encoding left.
  write(temp() / ("meeting_mic_" + session.session_id + ".opus"), "partial");
  int progress = 0;
  ASSERT_TRUE(storage_.recover_orphaned_meeting_recordings([&] { ++progress; }));
  EXPECT_EQ(progress, 1);
  const auto m = parse_manifest(fs::read_file(session.metadata_path).value()).value();
  EXPECT_EQ(m.status, "recovered");
  EXPECT_FALSE(stdfs::exists(session.mic_pcm_path) || stdfs::exists(session.system_pcm_path));
  ASSERT_TRUE(m.mic_audio_path);
  EXPECT_TRUE(m.mic_audio_path->starts_with(stdfs::canonical(audio_root()).string()));
  EXPECT_NEAR(decoded_seconds(*m.mic_audio_path), 0.5, 0.02);
  EXPECT_EQ(files_under(temp()),
            (std::vector<std::string>{"meeting-recovery/" + session.session_id + "/metadata.json"}));
  EXPECT_EQ(listed_ids(storage_, data()), (std::vector<std::string>{session.session_id}));
  ASSERT_EQ(storage_.import_recovery_manifests(data()), 1);
  ASSERT_EQ(storage_.import_recovery_manifests(data()), 0);
  auto job = jobs_.get_job(session.session_id).value();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->mic_path, m.mic_audio_path);
}

TEST_F(Recovery, a_finalized_recording_whose_encoding_is_gone_is_encoded_again_from_its_tracks) {
  const auto session = recording(0.4);
  auto encoded = storage_.finalize_to_opus(session, session.session_id, 400);
  ASSERT_TRUE(encoded);
  stdfs::remove(encoded->system_path);
  ASSERT_TRUE(storage_.recover_orphaned_meeting_recordings({}));
  EXPECT_EQ(listed_ids(storage_, data()), (std::vector<std::string>{session.session_id}));
  EXPECT_FALSE(stdfs::exists(session.mic_pcm_path));
}

TEST_F(Recovery, a_recording_that_captured_nothing_is_removed_with_a_log_line_not_made_a_job) {
  auto session = storage_.create_with_config(kMicRate, kSystemRate, {});
  ASSERT_TRUE(session);
  zarn::testing::LogCapture logs;
  ASSERT_TRUE(storage_.recover_orphaned_meeting_recordings({}));
  EXPECT_FALSE(stdfs::exists(session->session_dir));
  EXPECT_FALSE(logs.matching("with no captured audio").empty());
  EXPECT_EQ(storage_.import_recovery_manifests(data()), 0);
}

TEST_F(Recovery, bad_manifests_and_links_are_skipped_and_the_good_recording_beside_them_is_recovered) {
  stdfs::create_directories(outside());
  write(outside() / "mic.opus", "outside audio");
  write(outside() / "system.opus", "outside audio");
  // A session folder that is a link to a folder of someone else's, holding a recording.
  write(outside() / "linked" / "metadata.json", manifest_json("meet_linked", "recording"));
  write(outside() / "linked" / "mic.pcm", std::string(3200, '\1'));
  write(outside() / "linked" / "system.pcm", std::string(9600, '\1'));
  stdfs::create_directories(recovery_root());
  stdfs::create_directory_symlink(outside() / "linked", recovery_root() / "meet_linked");
  stdfs::create_symlink(outside() / "mic.opus", temp() / "link_mic.opus");
  const std::string outside_mic = (outside() / "mic.opus").string();
  const std::string big(kManifestReadCap + 10, ' ');
  const struct {
    const char* folder;
    std::string manifest;
  } cases[] = {
      {"meet_notjson", "{\"sessionId\": "},
      {"meet_nostatus",
       R"({"sessionId":"meet_nostatus","startedAt":"x","micSampleRate":1,"systemSampleRate":1})"},
      {"meet_twice",
       R"({"sessionId":"meet_twice","sessionId":"meet_twice","status":"recording","startedAt":"x","micSampleRate":1,"systemSampleRate":1})"},
      {"meet_huge", manifest_json("meet_huge", "recording") + big},
      {"meet_outside",
       manifest_json("meet_outside", "finalized", outside_mic, (outside() / "system.opus").string())},
      {"meet_vialink", manifest_json("meet_vialink", "finalized", (temp() / "link_mic.opus").string(),
                                     (temp() / "link_mic.opus").string())},
      {"meet_escape", manifest_json("meet_../../../outside/escape", "recording")},
      {"meet_other", manifest_json("meet_someone_else", "recording")},
  };
  for (const auto& c : cases) {
    write(recovery_root() / c.folder / "metadata.json", c.manifest);
    write(recovery_root() / c.folder / "mic.pcm", std::string(3200, '\1'));
    write(recovery_root() / c.folder / "system.pcm", std::string(9600, '\1'));
  }
  const auto good = recording(0.3);
  const auto outside_before = files_under(outside());

  auto recovered = storage_.recover_orphaned_meeting_recordings({});
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error(), "Could not recover all recording audio.");
  EXPECT_EQ(listed_ids(storage_, data()), (std::vector<std::string>{good.session_id}));
  EXPECT_EQ(storage_.import_recovery_manifests(data()), 1);
  EXPECT_EQ(files_under(outside()), outside_before);
  for (const auto& c : cases) {
    // Skipped, not rewritten: the tracks stay for a later look.
    EXPECT_TRUE(stdfs::exists(recovery_root() / c.folder / "mic.pcm")) << c.folder;
  }
  for (const auto& f : files_under(temp())) {
    EXPECT_FALSE(f.ends_with(".opus") && f != "link_mic.opus") << f;
  }
}

TEST_F(Recovery, a_finished_recording_whose_audio_is_gone_fails_recovery_with_a_warning_unless_a_job_has_it) {
  const auto [session, audio] = stopped_in_temp(0.3);
  stdfs::remove(audio.mic_path);
  {
    zarn::testing::LogCapture logs;
    auto recovered = storage_.recover_orphaned_meeting_recordings({});
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error(), "Could not recover all recording audio.");
    const auto warned = logs.matching("names audio that cannot be found");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("[WARN]"), std::string::npos) << warned[0];
    EXPECT_NE(warned[0].find(audio.mic_path.string()), std::string::npos) << warned[0];
  }
  // Once a job has the meeting its files may be gone: nothing is lost.
  auto record = job_record_for(session.session_id, sample_config(), 1, "native");
  record.mic_path = audio.mic_path.string();
  record.system_path = audio.system_path.string();
  ASSERT_TRUE(jobs_.insert_job_if_absent(record));
  EXPECT_TRUE(storage_.recover_orphaned_meeting_recordings({}));
}

// Paths are stored as text, which loses a folder name that is not UTF-8: the session's own files
// are found where the stored text puts them, under the temporary folder or meeting-audio.
TEST_F(Recovery, a_manifest_whose_stored_paths_lost_their_folder_names_still_lists_and_keeps_its_files) {
  const auto in_temp = stopped_in_temp(0.3).first;
  const auto persisted = recording(0.3);
  auto audio = storage_.finalize(persisted, options());
  ASSERT_TRUE(audio && audio->stereo_path);
  const auto lossy = [&](const std::string& text) {
    std::string out = text;
    const std::string base = stdfs::canonical(base_).string();
    out.replace(0, base.size(), "/gone/rec\ufffdrdings");
    return out;
  };
  for (const auto& session : {in_temp, persisted}) {
    auto m = parse_manifest(fs::read_file(session.metadata_path).value()).value();
    for (auto* p : {&m.mic_audio_path, &m.system_audio_path, &m.stereo_audio_path}) {
      ASSERT_TRUE(*p);
      *p = lossy(stdfs::canonical(**p).string());
    }
    write(session.metadata_path, manifest_text(m));
  }
  auto list = storage_.list_recovered_meeting_recordings(data());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].mic_audio_path,
            stdfs::canonical(temp() / ("meeting_mic_" + in_temp.session_id + ".opus")).string());
  EXPECT_EQ((*list)[1].mic_audio_path, audio->mic_path.string());
  EXPECT_EQ((*list)[1].stereo_audio_path, audio->stereo_path->string());
  // A stored name that is not one of the session's own files is not guessed at.
  auto m = parse_manifest(fs::read_file(in_temp.metadata_path).value()).value();
  write(temp() / "meeting_mic_meet_other.opus", "another meeting's audio");
  m.mic_audio_path = lossy(stdfs::canonical(temp() / "meeting_mic_meet_other.opus").string());
  write(in_temp.metadata_path, manifest_text(m));
  EXPECT_EQ(listed_ids(storage_, data()), (std::vector<std::string>{persisted.session_id}));
}

TEST_F(Recovery, acknowledgement_takes_only_identifiers_that_are_plain_names) {
  const auto session = recording(0.1);
  for (const char* bad : {"meet-x", "meet_a/b", "meet_..", "meet", "meet_a b"}) {
    auto r = storage_.acknowledge_recovered_meeting_recording(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Invalid meeting recovery session ID") << bad;
  }
  EXPECT_TRUE(stdfs::exists(session.session_dir));
  ASSERT_TRUE(storage_.acknowledge_recovered_meeting_recording(session.session_id));
  EXPECT_FALSE(stdfs::exists(session.session_dir));
  EXPECT_TRUE(storage_.acknowledge_recovered_meeting_recording(session.session_id));
}

TEST_F(Recovery, the_listing_is_ordered_by_start_and_reads_the_older_wav_members) {
  write(temp() / "a_mic.opus", "a");
  write(temp() / "a_sys.opus", "a");
  const std::string later =
      "{\"sessionId\":\"meet_later\",\"status\":\"recovered\",\"startedAt\":\"2026-02-01T00:00:00+00:00\","
      "\"micSampleRate\":1,\"systemSampleRate\":1,\"micWavPath\":\"" +
      (temp() / "a_mic.opus").string() + "\",\"systemWavPath\":\"" + (temp() / "a_sys.opus").string() + "\"}";
  write(recovery_root() / "meet_later" / "metadata.json", later);
  write(recovery_root() / "meet_early" / "metadata.json",
        manifest_json("meet_early", "finalized", (temp() / "a_mic.opus").string(),
                      (temp() / "a_sys.opus").string()));
  write(recovery_root() / "meet_gone" / "metadata.json",
        manifest_json("meet_gone", "finalized", (temp() / "no.opus").string(),
                      (temp() / "a_sys.opus").string()));
  EXPECT_EQ(listed_ids(storage_, data()), (std::vector<std::string>{"meet_early", "meet_later"}));
}

TEST_F(Recovery, deleting_a_job_whose_files_are_still_temporary_removes_them_and_its_recovery_folder) {
  const auto [session, audio] = stopped_in_temp(0.3);
  jobs_.delete_job_audio(session.session_id, audio.mic_path.string(), audio.system_path.string());
  EXPECT_TRUE(files_under(temp()).empty()) << ::testing::PrintToString(files_under(temp()));
}

TEST_F(Recovery, deleting_a_persisted_job_removes_every_file_of_the_meeting) {
  const auto session = recording(0.3);
  auto audio = storage_.finalize(session, options());
  ASSERT_TRUE(audio);
  jobs_.delete_job_audio(session.session_id, audio->mic_path.string(), audio->system_path.string());
  EXPECT_TRUE(files_under(temp()).empty());
  EXPECT_TRUE(files_under(audio_root()).empty());
}

}  // namespace
}  // namespace zarn::meeting_storage::testing
