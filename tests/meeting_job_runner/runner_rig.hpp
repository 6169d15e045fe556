#pragma once

// One meeting job's world for the runner's tests: an application data folder with the product's
// schema, a job store on a manual clock recording every announcement, a signed-in account, the
// product API and object storage fakes (intents signed at the store), and the runner itself.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "auth_storage/auth_storage.hpp"
#include "base/db/db.hpp"
#include "base/json/write.hpp"
#include "base/runtime/runtime.hpp"
#include "central_auth/identity.hpp"
#include "fakes/object_storage.hpp"
#include "fakes/product_api.hpp"
#include "fakes/test_ca.hpp"
#include "meeting_job_runner/runner.hpp"
#include "meeting_jobs/schema.hpp"
#include "meeting_jobs/store.hpp"
#include "support/jwt.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_folders.hpp"
#include "worker_token/worker_token.hpp"

namespace zarn::meeting_job_runner::testing {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::int64_t kStart = 1'700'000'000'000;
inline constexpr std::string_view kRealtime =
    R"({"mic":{"text":"hello from my side"},"system":{"text":"and hello from theirs"}})";

// The owner's worker token, or none yet (as after a start, before the pages hand it over).
class RigWorkerAuth final : public transcription::WorkerAuth {
 public:
  Result<std::optional<std::string>> token(const central_auth::OwnerContext&) override {
    std::lock_guard lock(mu_);
    if (!held_) return std::unexpected(std::string(worker_token::kNoTokenText));
    return held_;
  }
  void hold(std::optional<std::string> token) {
    std::lock_guard lock(mu_);
    held_ = std::move(token);
  }

 private:
  std::mutex mu_;
  std::optional<std::string> held_ = "worker-secret";
};

// Every "meeting-job-changed" payload, parsed, in the order sent.
class Announcements {
 public:
  meeting_jobs::EventEmitter emitter() {
    return [this](json::EventMessage event) -> Result<void> {
      std::lock_guard lock(mu_);
      events_.push_back(nlohmann::json::parse(json::dump(event.payload())));
      return {};
    };
  }
  std::vector<nlohmann::json> all() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<nlohmann::json> events_;
};

inline void write_file(const stdfs::path& path, const std::string& bytes) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Distinct bytes per track, so a swapped upload shows.
inline std::string track_bytes(char seed, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = char(seed + i * 7);
  return out;
}

struct RunnerRig {
  explicit RunnerRig(std::chrono::milliseconds idle = kSignedUploadTimeout,
                     net::Transport* transport = nullptr)
      : http(transport ? *transport : static_cast<net::Transport&>(curl)) {
    stdfs::create_directories(data());
    auto conn = db::open_connection(data());
    EXPECT_TRUE(conn) << conn.error();
    const db::Migration steps[] = {db::schema_v1_migration(), meeting_jobs::schema_migration()};
    auto migrated = db::migrate(*conn, steps);
    EXPECT_TRUE(migrated) << migrated.error();

    session_token = zarn::testing::jwt_with_payload(R"({"iss":"https://issuer.test","sub":"acct-1|sess-1"})");
    EXPECT_TRUE(accounts.set(std::string(auth_storage::kAccountTokenKey), session_token));
    owner = *central_auth::jwt_owner_identity(session_token);
    api.sign_uploads_at(storage);
    mic = track_bytes('m', 150'000);
    system = track_bytes('s', 90'000);
    runner = std::make_unique<MeetingJobRunner>(RunnerServices{
        .jobs = jobs,
        .http = http,
        .accounts = accounts,
        .folders = folders,
        .transcripts = sources,
        .api_base_url = api.base_url() + "//",
        .retry_pending_journals = {},
        .upload_idle_timeout = idle,
    });
  }

  stdfs::path data() const { return dir.path() / "data"; }
  // The attempt folder of a session's persisted audio (named after the identifier's letters,
  // digits and "_" alone, so a hostile identifier names no other folder).
  stdfs::path audio_dir(std::string session_id = "meet_1") const {
    for (auto& ch : session_id)
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') ch = '_';
    return data() / "meeting-audio" / session_id / "1700000000000-1";
  }
  // The temporary recording folder: the encoded takes of a stop and "meeting-recovery".
  stdfs::path recording_dir() const { return dir.path() / "tmp" / "zarn"; }
  stdfs::path recovery_dir() const { return recording_dir() / "meeting-recovery" / "meet_1"; }

  // A stopped meeting's job: persisted in "ws-1", both tracks on disk, realtime transcripts.
  meeting_jobs::MeetingJobRecord record(const std::string& session_id = "meet_1") {
    const auto audio = audio_dir(session_id);
    write_file(audio / "mic.opus", mic);
    write_file(audio / "system.opus", system);
    stdfs::create_directories(recovery_dir());
    meeting_jobs::MeetingJobRecord r;
    r.session_id = session_id;
    r.state = meeting_jobs::MeetingJobState::Kind::Persisted;
    r.workspace_id = "ws-1";
    r.mic_path = (audio / "mic.opus").string();
    r.system_path = (audio / "system.opus").string();
    r.realtime_transcript_json = std::string(kRealtime);
    r.transcription_request_json = nlohmann::json{{"language", "en"}, {"ownerIdentity", owner}}.dump();
    r.created_at = kStart;
    r.updated_at = kStart;
    return r;
  }

  void insert(const meeting_jobs::MeetingJobRecord& r) {
    auto inserted = jobs.insert_job_if_absent(r);
    ASSERT_TRUE(inserted && *inserted) << (inserted ? "exists" : inserted.error());
  }

  Result<void> pass(std::optional<std::string> workspace = std::nullopt) {
    return runtime::block_on(runner->run_pass(std::move(workspace)));
  }

  // Passes until the job is terminal, the clock moved past every retry time in between.
  void pass_until_terminal(int limit = 6) {
    for (int i = 0; i < limit; ++i) {
      auto done = pass();
      EXPECT_TRUE(done) << done.error();
      const auto state = value("state");
      if (state == "'complete'" || state == "'failed'") return;
      clock.advance(10min);
    }
  }

  void exec(const std::string& sql) {
    auto conn = db::open_connection(data());
    ASSERT_TRUE(conn);
    auto done = conn->execute_batch(sql);
    ASSERT_TRUE(done) << done.error().text();
  }

  // The stored value as an SQL literal: 'text', 123 or NULL.
  std::string value(const std::string& column, const std::string& session_id = "meet_1") {
    auto conn = db::open_connection(data());
    EXPECT_TRUE(conn);
    auto stmt = conn->prepare("SELECT quote(" + column + ") FROM meeting_jobs WHERE session_id = ?1");
    EXPECT_TRUE(stmt) << stmt.error().text();
    EXPECT_TRUE(stmt->bind(1, session_id));
    auto row = stmt->step();
    if (!row || !*row) return "<no row>";
    return *stmt->text(0);
  }

  static constexpr const char* kIntentColumns[] = {
      "mic_blob_url",    "mic_upload_token",    "mic_put_url",    "mic_put_headers",
      "system_blob_url", "system_upload_token", "system_put_url", "system_put_headers",
      "stereo_blob_url", "stereo_upload_token", "stereo_put_url", "stereo_put_headers"};

  // How many of the twelve intent columns hold a value.
  int journalled_columns() {
    int n = 0;
    for (const char* c : kIntentColumns) n += value(c) != "NULL";
    return n;
  }

  std::vector<std::string> states_announced() const {
    std::vector<std::string> out;
    for (const auto& e : events.all()) out.push_back(e["state"].get<std::string>());
    return out;
  }

  zarn::testing::TempDir dir;
  zarn::testing::TransferFolders folders{dir.path()};
  auth_storage::TokenStore accounts{dir.path() / "auth-storage.json"};
  std::string session_token;
  std::string owner;
  std::string mic;
  std::string system;
  RigWorkerAuth worker_auth;
  fakes::FakeProductApi api;
  fakes::ObjectStorage storage;
  net::CurlTransport curl{fakes::TestCa::shared().ca_file()};
  net::Transport& http;
  runtime::ManualClock clock{runtime::Clock::Steady::time_point{},
                             runtime::Clock::System::time_point{std::chrono::milliseconds(kStart)}};
  Announcements events;
  meeting_jobs::JobStore jobs{
      meeting_jobs::JobPaths{data(), dir.path() / "tmp", dir.path() / "Downloads", recording_dir()}, clock,
      events.emitter()};
  // The per-track batch (at an address where nothing answers) is reached only by a job without
  // its realtime transcripts.
  TranscriptSources sources{{curl, accounts, worker_auth, folders, clock, "https://127.0.0.1:9"}};
  std::unique_ptr<MeetingJobRunner> runner;
};

}  // namespace zarn::meeting_job_runner::testing
