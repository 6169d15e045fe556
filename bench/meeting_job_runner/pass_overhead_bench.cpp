// One runner pass over three persisted meetings against instant loopback fakes (product API and
// object storage over HTTPS), against the time the same pass spent inside its HTTP requests.
//   "pass_ms": wall time of one pass that takes the three jobs from persisted to complete.
//   "requests_ms": the part of it spent in the transport (the baseline: the requests alone).
//   "overhead_per_job_ms": (pass - requests) / 3, the runner's own work per job: the database
//     steps on the blocking pool, the claims, the snapshots, the file checks and the clean-up.
//   "x_vs_requests": pass over requests (1.0 would be a runner that costs nothing of its own).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "auth_storage/auth_storage.hpp"
#include "base/db/db.hpp"
#include "base/logging/log.hpp"
#include "base/runtime/clock.hpp"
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

namespace {

namespace stdfs = std::filesystem;
using namespace zarn;
using Clock = std::chrono::steady_clock;

// Sets both how many jobs a pass takes and the divisor of overhead_per_job_ms. The benchmark's
// name and the counters' description say three, so they change with it.
constexpr int kJobs = 3;
constexpr std::size_t kTrackBytes = 64 * 1024;

// The product's transport, adding up the time its callers wait in it.
class TimedTransport final : public net::Transport {
 public:
  explicit TimedTransport(net::Transport& inner) : inner_(inner) {}
  // The time is added up per call, not as wall time: two 5 ms requests that overlap for their
  // whole length add 10 ms while the pass advances by 5. A failed request counts too, since the
  // result is passed on untouched after the clock is read.
  std::expected<net::Response, net::Error> perform(const net::Request& request) override {
    const auto t0 = Clock::now();
    auto response = inner_.perform(request);
    spent_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    return response;
  }
  // Reads and zeroes the sum in one atomic step, so an addition from another thread lands either
  // in this reading or in the next and is not lost between the two.
  std::int64_t take_ns() { return spent_ns_.exchange(0); }

 private:
  net::Transport& inner_;
  std::atomic<std::int64_t> spent_ns_{0};
};

// Hands out the same fixed token for any owner, so no sign-in work enters the measured pass.
class NoWorkerAuth final : public transcription::WorkerAuth {
 public:
  Result<std::optional<std::string>> token(const central_auth::OwnerContext&) override {
    return std::optional<std::string>("worker-secret");
  }
};

// Members are built in the order they are declared and destroyed in reverse. The folder therefore
// comes first, and the transport, the store and the sources come before the runner that is wired
// to them. Moving one below its user would pass on an object not yet built.
struct World {
  // Runs after all the members are built, so the store and the runner exist before the tables do;
  // the schema only has to be there by the first add_job. A failed set-up step aborts, as no
  // figure would mean anything.
  World() {
    stdfs::create_directories(data());
    auto conn = db::open_connection(data());
    const db::Migration steps[] = {db::schema_v1_migration(), meeting_jobs::schema_migration()};
    if (!conn || !db::migrate(*conn, steps)) std::abort();
    token = zarn::testing::jwt_with_payload(R"({"iss":"https://issuer.test","sub":"acct-1|sess-1"})");
    if (!accounts.set(std::string(auth_storage::kAccountTokenKey), token)) std::abort();
    // Taken from the same token that was just stored, so the owner written into each job matches
    // the signed-in account.
    owner = *central_auth::jwt_owner_identity(token);
    api.sign_uploads_at(storage);
  }

  stdfs::path data() const { return dir.path() / "data"; }

  void add_job(const std::string& session_id) {
    const auto audio = data() / "meeting-audio" / session_id / "1700000000000-1";
    stdfs::create_directories(audio);
    // The stream is a temporary that closes at the end of the statement, so the whole track is
    // written before the job naming it is inserted. The contents are filler, not Opus audio.
    std::ofstream(audio / "mic.opus", std::ios::binary) << std::string(kTrackBytes, 'm');
    std::ofstream(audio / "system.opus", std::ios::binary) << std::string(kTrackBytes, 's');
    meeting_jobs::MeetingJobRecord r;
    r.session_id = session_id;
    r.state = meeting_jobs::MeetingJobState::Kind::Persisted;
    r.workspace_id = "ws-1";
    r.mic_path = (audio / "mic.opus").string();
    r.system_path = (audio / "system.opus").string();
    r.realtime_transcript_json = R"({"mic":{"text":"hello"},"system":{"text":"and hello"}})";
    r.transcription_request_json = nlohmann::json{{"language", "en"}, {"ownerIdentity", owner}}.dump();
    r.created_at = jobs.now_ms();
    r.updated_at = r.created_at;
    auto inserted = jobs.insert_job_if_absent(r);
    // The outer check catches a database error, the inner one an id that is already taken.
    if (!inserted || !*inserted) std::abort();
  }

  bool complete(const std::string& session_id) {
    auto job = jobs.get_job(session_id);
    // Three things must hold: the query worked, the job exists and its state is complete. An error
    // or a missing row counts as not complete.
    return job && *job && (*job)->state == "complete";
  }

  zarn::testing::TempDir dir;
  zarn::testing::TransferFolders folders{dir.path()};
  auth_storage::TokenStore accounts{dir.path() / "auth-storage.json"};
  std::string token;
  std::string owner;
  NoWorkerAuth worker_auth;
  fakes::FakeProductApi api;
  fakes::ObjectStorage storage;
  net::CurlTransport curl{fakes::TestCa::shared().ca_file()};
  TimedTransport http{curl};
  meeting_jobs::JobStore jobs{
      meeting_jobs::JobPaths{data(), dir.path() / "tmp", dir.path() / "Downloads", dir.path() / "rec"},
      runtime::system_clock(),
      {}};
  // Built on curl itself, not on the timed wrapper, so a request made through it would count as
  // the runner's overhead and not in requests_ms.
  meeting_job_runner::TranscriptSources sources{
      {curl, accounts, worker_auth, folders, runtime::system_clock(), "https://127.0.0.1:9"}};
  meeting_job_runner::MeetingJobRunner runner{meeting_job_runner::RunnerServices{
      .jobs = jobs,
      .http = http,
      .accounts = accounts,
      .folders = folders,
      .transcripts = sources,
      .api_base_url = api.base_url(),
      .retry_pending_journals = {},
  }};
};

void BM_PassOverThreeJobs(benchmark::State& state) {
  logging::set_max_level(logging::LevelFilter::Warn);
  World w;
  std::int64_t pass_ns = 0;
  std::int64_t requests_ns = 0;
  std::int64_t passes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> ids;
    for (int k = 0; k < kJobs; ++k) {
      // The pass number keeps ids unique, as finished jobs stay in the same store: the first pass
      // adds meet_0_0 to meet_0_2, the second meet_1_0 to meet_1_2.
      ids.push_back("meet_" + std::to_string(passes) + "_" + std::to_string(k));
      w.add_job(ids.back());
    }
    (void)w.http.take_ns();
    state.ResumeTiming();
    // A clock of its own, beside the library's timer, gives the counters a pass time free of the
    // set-up and the checks around it.
    const auto t0 = Clock::now();
    auto done = runtime::block_on(w.runner.run_pass(std::nullopt));
    const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    state.PauseTiming();
    if (!done) state.SkipWithError("pass failed");
    for (const auto& id : ids)
      if (!w.complete(id)) state.SkipWithError("a job did not complete");
    pass_ns += spent;
    requests_ns += w.http.take_ns();
    ++passes;
    state.ResumeTiming();
  }
  // Both are divisors below.
  if (passes == 0 || requests_ns == 0) return;
  const double pass_ms = double(pass_ns) / 1e6 / double(passes);
  const double requests_ms = double(requests_ns) / 1e6 / double(passes);
  state.counters["pass_ms"] = pass_ms;
  state.counters["requests_ms"] = requests_ms;
  // With a pass of 20 ms and 14 ms in requests, this gives (20 - 14) / 3 = 2 ms per job, and the
  // ratio below 20 / 14, about 1.43.
  state.counters["overhead_per_job_ms"] = (pass_ms - requests_ms) / kJobs;
  state.counters["x_vs_requests"] = pass_ms / requests_ms;
}
// Real time, because the pass waits on sockets and other threads, which the calling thread's CPU
// time would leave out. The fixed count bounds the growth of the shared store at 30 passes, or 90
// jobs.
BENCHMARK(BM_PassOverThreeJobs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
