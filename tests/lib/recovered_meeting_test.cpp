// A meeting whose stop could not copy its audio into meeting-audio, taken through the next
// start's recovery and import and then the job runner, against the product API and object
// storage fakes, as the application wires them.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "auth_storage/auth_storage.hpp"
#include "base/db/db.hpp"
#include "base/runtime/runtime.hpp"
#include "central_auth/identity.hpp"
#include "fakes/object_storage.hpp"
#include "fakes/product_api.hpp"
#include "fakes/test_ca.hpp"
#include "meeting_job_runner/runner.hpp"
#include "meeting_jobs/schema.hpp"
#include "meeting_jobs/store.hpp"
#include "meeting_storage/files.hpp"
#include "meeting_storage/storage.hpp"
#include "support/jwt.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_folders.hpp"

namespace zarn {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Gives the same token for whatever owner is asked about, so the worker sign-in never holds up the
// job.
class SignedInWorker final : public transcription::WorkerAuth {
 public:
  Result<std::optional<std::string>> token(const central_auth::OwnerContext&) override {
    return std::optional<std::string>("worker-secret");
  }
};

// Makes a sine wave of seconds times rate samples, so 0.5 s at 16000 gives 8000. The peak of 12000
// stays well inside the 16-bit range of 32767.
std::vector<std::int16_t> tone(double hz, std::uint32_t rate, double seconds) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>(std::lround(12000.0 * std::sin(6.283185307179586 * hz * i / rate)));
  return out;
}

// A file that cannot be opened gives an empty string and no error, so callers check the size as
// well.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

json::Value transcript(std::string_view words) {
  json::Value v = json::Value::object();
  v.push("text", json::Value(words));
  return v;
}

// Plays two application runs on one data folder: a stop that must leave its audio in the temporary
// folder, then a new storage object that recovers and imports it. The runner then uploads the
// files, and their bytes are compared with what the import left on disk.
TEST(RecoveredMeeting,
     a_stop_that_could_not_persist_its_audio_completes_after_the_next_start_with_that_audio) {
  zarn::testing::TempDir dir;
  zarn::testing::TransferFolders folders{dir.path()};
  const stdfs::path data = dir.path() / "data";
  const stdfs::path temp = *folders.temp_root();
  stdfs::create_directories(data);
  {
    // The connection lives only in this block, so it is closed before the job store works on the
    // migrated database.
    auto conn = db::open_connection(data);
    ASSERT_TRUE(conn) << conn.error();
    const db::Migration steps[] = {db::schema_v1_migration(), meeting_jobs::schema_migration()};
    ASSERT_TRUE(db::migrate(*conn, steps));
  }
  // Time stands still unless the test moves it, so nothing here depends on real waiting.
  runtime::ManualClock clock{
      runtime::Clock::Steady::time_point{},
      runtime::Clock::System::time_point{std::chrono::milliseconds(1'700'000'000'000)}};
  meeting_jobs::JobStore jobs{
      meeting_jobs::JobPaths{data, dir.path() / "tmp", dir.path() / "Downloads", temp}, clock, {}};
  auth_storage::TokenStore accounts{dir.path() / "auth-storage.json"};
  const std::string session =
      zarn::testing::jwt_with_payload(R"({"iss":"https://issuer.test","sub":"acct-1|sess-1"})");
  // The same session is stored here and used for the recording's owner identity below, so the job
  // belongs to the account that is signed in when the runner looks.
  ASSERT_TRUE(accounts.set(std::string(auth_storage::kAccountTokenKey), session));
  fakes::FakeProductApi api;
  fakes::ObjectStorage storage;
  // Ties the two fakes together: the product API signs uploads that go to this object storage,
  // where the bytes can be read back.
  api.sign_uploads_at(storage);
  net::CurlTransport curl{fakes::TestCa::shared().ca_file()};
  SignedInWorker worker;
  meeting_job_runner::TranscriptSources sources{
      {curl, accounts, worker, folders, clock, "https://127.0.0.1:9"}};
  meeting_job_runner::MeetingJobRunner runner({jobs, curl, accounts, folders, sources, api.base_url(), {}});

  const meeting_storage::StorageDirs dirs{temp, data};
  // A plain file under the name of the folder makes it impossible to create or use that folder.
  const stdfs::path audio_root = data / "meeting-audio";
  // The stop finds no usable meeting-audio folder and keeps the temporary files.
  std::ofstream(audio_root) << "not a folder";
  // Declared outside the block because the session id is what links the stopped meeting to the job
  // found after the restart.
  std::string id;
  {
    // Scoped so that the first storage object is gone before the next one starts, as it would be
    // after the application has quit.
    meeting_storage::MeetingStorage stopping(dirs, jobs, clock);
    meeting_types::MeetingRecordingConfig config;
    config.workspace_id = "ws-1";
    config.owner_identity = *central_auth::jwt_owner_identity(session);
    // The two rates, 16000 for the microphone and 48000 for the system audio, must match those the
    // tones are made with below.
    auto recording = stopping.create_with_config(16000, 48000, config);
    ASSERT_TRUE(recording) << recording.error();
    id = recording->session_id;
    // The pitches differ, 440 and 660, so the two recordings have different contents and a mix-up
    // between them would show in the byte comparison.
    ASSERT_TRUE(meeting_storage::append_pcm_samples(recording->mic_pcm_path, tone(440, 16000, 0.5),
                                                    fs::system_calls()));
    ASSERT_TRUE(meeting_storage::append_pcm_samples(recording->system_pcm_path, tone(660, 48000, 0.5),
                                                    fs::system_calls()));
    // The transcripts arrive with the capture. The test sets up no transcription service, so the
    // job has to complete with these.
    meeting_types::MeetingRecordingResult capture;
    capture.mic_transcription = transcript("hello from my side");
    capture.system_transcription = transcript("and hello from theirs");
    auto stopped = stopping.store_stopped_meeting(*recording, {.app_data_dir = data, .duration_ms = 500},
                                                  std::move(capture));
    // The stop must succeed even though the audio could not be moved; the path under the temporary
    // folder proves that the fallback was taken.
    ASSERT_TRUE(stopped) << stopped.error();
    ASSERT_TRUE(stopped->mic_audio_path.starts_with(temp.string())) << stopped->mic_audio_path;
  }
  // Clears the obstacle between the two runs. If it stayed, the import would meet the same
  // unusable folder as the stop did.
  stdfs::remove(audio_root);

  meeting_storage::MeetingStorage next_start(dirs, jobs, clock);
  // Recovery runs before the import, in the order of an application start; the job is looked up
  // only after both.
  ASSERT_TRUE(next_start.recover_orphaned_meeting_recordings({}));
  ASSERT_TRUE(next_start.import_recovery_manifests(data));
  const auto job = jobs.load_full_job(id).value();
  // The paths are dereferenced below, so a missing one has to end the test here.
  ASSERT_TRUE(job && job->mic_path && job->system_path && job->stereo_path);
  // In the order the runner sends them: system audio, microphone, stereo.
  std::vector<std::string> bytes;
  // This order has to match the order of the upload intents, because the final loop pairs bytes[i]
  // with intents[i].
  for (const auto* path : {&job->system_path, &job->mic_path, &job->stereo_path}) {
    // Paths are compared as text, so the root is made canonical first; a symbolic link in the
    // temporary path would otherwise break the prefix match.
    EXPECT_TRUE(path->value().starts_with(stdfs::canonical(audio_root).string())) << **path;
    // Read before the runner starts, so the comparison does not depend on the files still being
    // there after completion.
    bytes.push_back(read_bytes(**path));
    EXPECT_GT(bytes.back().size(), 100u) << **path;
  }

  std::string state;
  // Stops at either final state or after four passes, so a job that makes no progress fails the
  // check below and does not loop forever.
  for (int pass = 0; pass < 4 && state != "complete" && state != "failed"; ++pass) {
    EXPECT_TRUE(runtime::block_on(runner.run_pass(std::nullopt)));
    // Moves the manual clock by ten minutes, so a step that is waiting for a later time can become
    // due in the next pass.
    clock.advance(10min);
    state = jobs.get_job(id).value().value().state;
  }
  EXPECT_EQ(state, "complete") << jobs.get_job(id).value()->step_error.value_or("");
  // The job has to complete without a counted attempt, not merely get there after retries.
  EXPECT_EQ(jobs.get_job(id).value()->attempt_count, 0);
  const auto intents = api.intents();
  // Must hold before the loop, which uses the index of an intent to reach into the three saved
  // byte strings.
  ASSERT_EQ(intents.size(), 3u);
  for (std::size_t i = 0; i < intents.size(); ++i) {
    EXPECT_EQ(storage.object(intents[i].object_key), bytes[i]) << intents[i].filename;
  }
}

}  // namespace
}  // namespace zarn
