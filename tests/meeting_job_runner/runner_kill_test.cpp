// The runner's process killed with SIGKILL at every step boundary of a job, one boundary per run:
// after each HTTP request it completes and after each row write it commits. A fresh process then
// resumes the job, which must end complete with one record at the product API, no second set of
// intents while the journal on the row was complete, and the local audio untouched until then.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "meeting_job_runner/runner_rig.hpp"

namespace zarn::meeting_job_runner {
namespace {

using namespace testing;

constexpr int kCompleted = 0;
constexpr int kNotCompleted = 1;

// What a child shares with the parent: the boundaries it passed and the last one's name.
struct BoundaryLog {
  std::atomic<std::size_t> passed{0};
  char last[160]{};
};

// The child's boundary counter. It is reached from SQLite's commit callback, which carries no
// state of ours, so it lives at file scope; only a forked child arms it.
struct Boundaries {
  BoundaryLog* log = nullptr;
  std::size_t kill_at = std::numeric_limits<std::size_t>::max();

  void passed(std::string_view what) {
    if (!log) return;
    const std::size_t n = log->passed.fetch_add(1) + 1;
    std::snprintf(log->last, sizeof log->last, "%zu: %.*s", n, static_cast<int>(what.size()), what.data());
    if (n == kill_at) ::raise(SIGKILL);
  }
};
Boundaries g_boundaries;

int after_commit(void*, sqlite3*, const char*, int) {
  g_boundaries.passed("row write");
  return SQLITE_OK;
}

// Every connection of the child is in WAL mode, whose commit callback runs once a commit is in the
// log. Opening a connection sets that callback for its automatic checkpoints after the extensions
// have run, so ours goes in at the first commit, before the commit is made.
int before_commit(void* db) {
  sqlite3_wal_hook(static_cast<sqlite3*>(db), after_commit, nullptr);
  return 0;
}

int watch_commits(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_commit_hook(db, before_commit, db);
  return SQLITE_OK;
}

// The product's transport, passing a boundary once each request has had its answer.
class BoundaryTransport final : public net::Transport {
 public:
  explicit BoundaryTransport(net::Transport& inner) : inner_(inner) {}
  std::expected<net::Response, net::Error> perform(const net::Request& request) override {
    auto response = inner_.perform(request);
    g_boundaries.passed(std::string(net::method_name(request.method)) + " " + request.url);
    return response;
  }

 private:
  net::Transport& inner_;
};

// In a forked child: passes on the rig's job until it is terminal, killed at boundary `kill_at`.
[[noreturn]] void run_passes(RunnerRig& rig, BoundaryLog& log, std::size_t kill_at) {
  g_boundaries = Boundaries{&log, kill_at};
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(watch_commits));
  for (int i = 0; i < 6; ++i) {
    (void)rig.pass();
    const auto state = rig.value("state");
    if (state == "'complete'") ::_exit(kCompleted);
    if (state == "'failed'") break;
    rig.clock.advance(10min);
  }
  ::_exit(kNotCompleted);
}

// Waits for the child, bounded so that a child stuck in a pass fails the run instead of the suite.
int wait_for(pid_t child) {
  int status = 0;
  for (int waited_ms = 0; waited_ms < 60'000; waited_ms += 5) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0) return -1;
    std::this_thread::sleep_for(5ms);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  ADD_FAILURE() << "child did not finish within 60 s";
  return status;
}

TEST(MeetingJobRunnerKill, a_runner_killed_at_any_step_boundary_resumes_into_one_complete_record) {
  auto* log = static_cast<BoundaryLog*>(
      ::mmap(nullptr, sizeof(BoundaryLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(log, MAP_FAILED);
  std::size_t boundaries = 0;
  for (std::size_t kill_at = 1;; ++kill_at) {
    SCOPED_TRACE("killed at boundary " + std::to_string(kill_at));
    net::CurlTransport curl{fakes::TestCa::shared().ca_file()};
    BoundaryTransport http{curl};
    RunnerRig rig(kSignedUploadTimeout, &http);
    rig.insert(rig.record());
    const auto audio = rig.audio_dir();

    new (log) BoundaryLog{};
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) run_passes(rig, *log, kill_at);
    const int status = wait_for(first);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == kCompleted)) << status;
    SCOPED_TRACE(std::string("last boundary ") + log->last);

    const auto state = rig.value("state");
    const bool journal_complete = rig.journalled_columns() == 8;
    const auto intents_at_kill = rig.api.intents().size();
    if (state != "'complete'") {
      EXPECT_EQ(read_file(audio / "mic.opus"), rig.mic);
      EXPECT_EQ(read_file(audio / "system.opus"), rig.system);
      EXPECT_TRUE(stdfs::exists(rig.recovery_dir()));
    }

    if (killed) {
      new (log) BoundaryLog{};
      const pid_t restart = ::fork();
      ASSERT_GE(restart, 0);
      if (restart == 0) run_passes(rig, *log, std::numeric_limits<std::size_t>::max());
      const int restarted = wait_for(restart);
      ASSERT_TRUE(WIFEXITED(restarted) && WEXITSTATUS(restarted) == kCompleted) << restarted;
    }

    EXPECT_EQ(rig.value("state"), "'complete'");
    EXPECT_EQ(rig.value("attempt_count"), "0");
    const auto records = rig.api.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_GE(records[0].update_bodies.size(), 1u);
    const auto intents = rig.api.intents();
    if (journal_complete) EXPECT_EQ(intents.size(), intents_at_kill);
    ASSERT_GE(intents.size(), 2u);
    EXPECT_EQ(rig.storage.object(intents[intents.size() - 2].object_key), rig.system);
    EXPECT_EQ(rig.storage.object(intents.back().object_key), rig.mic);
    EXPECT_FALSE(stdfs::exists(rig.data() / "meeting-audio" / "meet_1"));
    EXPECT_FALSE(stdfs::exists(rig.recovery_dir()));
    if (!killed) {
      boundaries = kill_at - 1;
      break;
    }
  }
  ::munmap(log, sizeof(BoundaryLog));
  std::printf("step boundaries of one job: %zu\n", boundaries);
  EXPECT_GT(boundaries, 10u);
}

}  // namespace
}  // namespace zarn::meeting_job_runner
