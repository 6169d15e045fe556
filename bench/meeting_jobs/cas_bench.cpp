// Compare-and-set job transitions per second, each opening its own connection as the job store
// does, against a floor of plain UPDATEs on one open connection (same pragmas), each committed on
// its own as autocommit does: both pay a commit and its sync per step, so the ratio is the price
// of a connection and a guarded write per step.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "base/db/db.hpp"
#include "base/runtime/clock.hpp"
#include "meeting_jobs/schema.hpp"
#include "meeting_jobs/store.hpp"

namespace {

namespace fs = std::filesystem;
using zarn::meeting_jobs::MeetingJobState;

fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("zarn-cas-bench-" + std::to_string(::getpid()));
    fs::remove_all(d);
    auto conn = zarn::db::open_connection(d);
    const zarn::db::Migration steps[] = {zarn::db::schema_v1_migration(),
                                         zarn::meeting_jobs::schema_migration()};
    if (!conn || !zarn::db::migrate(*conn, steps)) std::abort();
    if (!conn->execute(
            "INSERT INTO meeting_jobs (session_id, state, created_at, updated_at) VALUES ('meet_b', "
            "'persisted', 1, 1)")) {
      std::abort();
    }
    return d;
  }();
  return dir;
}

void BM_CasTransitionConnectionPerOperation(benchmark::State& state) {
  const fs::path dir = bench_dir();
  const zarn::meeting_jobs::JobStore store{
      {dir, fs::temp_directory_path(), dir}, zarn::runtime::system_clock(), {}};
  bool persisted = true;
  for (auto _ : state) {
    const MeetingJobState from =
        persisted ? MeetingJobState::Kind::Persisted : MeetingJobState::Kind::Uploading;
    const MeetingJobState to =
        persisted ? MeetingJobState::Kind::Uploading : MeetingJobState::Kind::Persisted;
    auto outcome = store.transition_state_cas("meet_b", from, to);
    if (!outcome || !outcome->is_applied()) {
      state.SkipWithError("transition failed");
      break;
    }
    persisted = !persisted;
  }
  // Leave the job where the next run expects it.
  if (!persisted)
    (void)store.transition_state_cas("meet_b", MeetingJobState::Kind::Uploading,
                                     MeetingJobState::Kind::Persisted);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CasTransitionConnectionPerOperation)->UseRealTime();

void BM_AutocommitUpdateOnOneConnection(benchmark::State& state) {
  auto conn = zarn::db::open_connection(bench_dir());
  if (!conn) {
    state.SkipWithError("open failed");
    return;
  }
  auto stmt =
      conn->prepare("UPDATE meeting_jobs SET state = ?1, updated_at = ?2 WHERE session_id = 'meet_b'");
  std::int64_t n = 0;
  for (auto _ : state) {
    (void)stmt->reset();
    (void)stmt->bind_all(n % 2 == 0 ? "uploading" : "persisted", n);
    if (!stmt->step()) {
      state.SkipWithError("update failed");
      break;
    }
    ++n;
  }
  stmt = zarn::db::Statement();
  // Leave the job where the next run expects it.
  (void)conn->execute("UPDATE meeting_jobs SET state = 'persisted' WHERE session_id = 'meet_b'");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AutocommitUpdateOnOneConnection)->UseRealTime();

// Prints every run and then the ratio of the two rates.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates_[run.run_name.function_name] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double cas = rates_["BM_CasTransitionConnectionPerOperation"];
    const double plain = rates_["BM_AutocommitUpdateOnOneConnection"];
    if (cas > 0 && plain > 0) {
      std::printf("CAS transitions/s with a connection per operation: %.0f\n", cas);
      std::printf("Autocommit updates/s on one open connection: %.0f\n", plain);
      std::printf("Ratio (CAS per operation / autocommit floor): %.4f\n", cas / plain);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
