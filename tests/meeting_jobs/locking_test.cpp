// The job store under another writer on the same file: waits within the busy time-out, the lock
// error after it, inserts that keep working while another connection commits, and no partial row
// from a writer killed mid-transaction.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/db/db.hpp"
#include "base/runtime/clock.hpp"
#include "meeting_jobs/job_fixture.hpp"
#include "meeting_jobs/store.hpp"
#include "support/temp_dir.hpp"

namespace zarn::meeting_jobs {
namespace {

using namespace std::chrono_literals;
using db::open_connection;
using Kind = MeetingJobState::Kind;
using zarn::testing::TempDir;

// Keeps a second writer alive on a thread and connection of its own. The constructor returns only
// after the thread has reported the lock as taken, so a store call made next is sure to meet it.
// Declare it after the TempDir, so that the thread is joined before the folder goes away.
class WriteLockHolder {
 public:
  // Holds the write lock on a connection of its own until `hold` has passed or release() is called.
  WriteLockHolder(const std::filesystem::path& dir, std::chrono::milliseconds hold) {
    thread_ = std::thread([this, dir, hold] {
      auto conn = open_connection(dir);
      ASSERT_TRUE(conn);
      // IMMEDIATE takes the write lock at once; a plain BEGIN would put it off until the first
      // write, and none follows here.
      ASSERT_TRUE(conn->execute_batch("BEGIN IMMEDIATE"));
      {
        std::lock_guard lock(mutex_);
        locked_ = true;
      }
      cv_.notify_all();
      std::unique_lock lock(mutex_);
      // The wait gives up the mutex while it sleeps, so release() can set the flag. It ends when
      // the flag is set or the hold has run out, whichever comes first.
      cv_.wait_for(lock, hold, [this] { return released_; });
      lock.unlock();
      ASSERT_TRUE(conn->execute_batch("COMMIT"));
    });
    std::unique_lock lock(mutex_);
    // The predicate covers the case where the thread took the lock and notified before this wait
    // began.
    cv_.wait(lock, [this] { return locked_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }
  ~WriteLockHolder() {
    // Without the release, the join would sit out whatever is left of the hold.
    release();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  // Set by the thread once it has the database lock; both flags are read and written under mutex_.
  bool locked_ = false;
  bool released_ = false;
  std::thread thread_;
};

// Leaves one row, meet_1 in "uploading", which is the state the compare-and-set calls below name
// as the one they expect.
void seed_job(const std::filesystem::path& dir) {
  testing::migrate_database(dir);
  auto conn = open_connection(dir);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute(
      "INSERT INTO meeting_jobs (session_id, state, created_at, updated_at) VALUES (?1, ?2, 1, 1)", "meet_1",
      "uploading"));
}

// A store over `dir` with the system clock and no event sink.
class Store {
 public:
  explicit Store(const std::filesystem::path& dir)
      : store_(testing::paths_under(dir), runtime::system_clock(), {}) {}
  JobStore* operator->() { return &store_; }

 private:
  JobStore store_;
};

TEST(Locking, an_operation_waits_for_a_writer_that_finishes_within_the_busy_timeout) {
  TempDir tmp;
  seed_job(tmp.path());
  Store store(tmp.path());
  WriteLockHolder holder(tmp.path(), 1000ms);
  const auto start = std::chrono::steady_clock::now();
  auto outcome = store->mark_failed_cas("meet_1", Kind::Uploading, "boom");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(outcome->is_applied());
  // The timer starts after the lock is already held, so the wait can come out slightly under 1000
  // ms; the bound leaves 100 ms for that.
  EXPECT_GE(waited, 900ms);
}

TEST(Locking, a_writer_held_past_the_busy_timeout_gives_the_lock_error_text) {
  TempDir tmp;
  seed_job(tmp.path());
  Store store(tmp.path());
  // The hold must outlast the store's wait, which the check below puts at 4900 ms or more;
  // otherwise the call would succeed.
  WriteLockHolder holder(tmp.path(), 6000ms);
  const auto start = std::chrono::steady_clock::now();
  auto outcome = store->mark_failed_cas("meet_1", Kind::Uploading, "boom");
  const auto waited = std::chrono::steady_clock::now() - start;
  // Ends the hold early, so the second call below does not have to wait for the rest of the six
  // seconds.
  holder.release();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Failed to mark meeting_job failed: database is locked");
  EXPECT_GE(waited, 4900ms);

  // The same store must work again once the lock is gone, so the failed call may leave nothing
  // behind that blocks the next one.
  auto record = store->record_step_failure_cas("meet_1", Kind::Uploading, "boom");
  ASSERT_TRUE(record.has_value()) << record.error();
}

TEST(Locking, a_new_job_waits_out_a_writer_that_holds_the_lock_past_the_busy_timeout) {
  TempDir tmp;
  testing::migrate_database(tmp.path());
  Store store(tmp.path());
  // Longer than the hold that makes mark_failed_cas give up in the test above. An insert has to
  // keep trying beyond one busy time-out, and a wait of at least 6500 ms shows that it got in only
  // around the end of the hold.
  WriteLockHolder holder(tmp.path(), 7000ms);
  MeetingJobRecord record;
  record.session_id = "meet_waited";
  const auto start = std::chrono::steady_clock::now();
  auto inserted = store->insert_job_if_absent(record);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(inserted) << inserted.error();
  ASSERT_TRUE(inserted->has_value());
  EXPECT_EQ((*inserted)->session_id, "meet_waited");
  EXPECT_GE(waited, 6500ms);
}

// Another connection committing a small write every millisecond or so, as a busy front end does,
// from its first commit (the constructor waits for it) until it is stopped.
class BusyWriter {
 public:
  explicit BusyWriter(const std::filesystem::path& dir) {
    {
      auto conn = open_connection(dir);
      EXPECT_TRUE(conn && conn->execute_batch("CREATE TABLE IF NOT EXISTS other_writes (v)"));
    }
    thread_ = std::thread([this, dir] {
      auto conn = open_connection(dir);
      if (!conn) return;
      while (!stop_.load()) {
        // Each execute commits by itself. A write that fails is not counted and is simply tried
        // again on the next pass.
        if (conn->execute("INSERT INTO other_writes VALUES (1)")) ++commits_;
        std::this_thread::sleep_for(1ms);
      }
    });
    while (commits_.load() == 0) std::this_thread::sleep_for(1ms);
  }
  ~BusyWriter() {
    stop_ = true;
    thread_.join();
  }
  int commits() const { return commits_.load(); }

 private:
  // Atomic because the test's thread and the writer thread both touch these two without a lock.
  std::atomic<bool> stop_{false};
  std::atomic<int> commits_{0};
  std::thread thread_;
};

TEST(Locking, inserts_succeed_while_another_connection_keeps_committing) {
  TempDir tmp;
  testing::migrate_database(tmp.path());
  Store store(tmp.path());
  BusyWriter writer(tmp.path());
  constexpr int kInserts = 200;
  std::vector<std::string> failures;
  // At least that many, and on until the writer has committed among them: its busy handler backs
  // off while the inserts hold the lock, and on a loaded machine it can sit out a short burst.
  const int before = writer.commits();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Passes 0 to 199 run in any case. If `before` was 3, pass 200 runs only while the count is
  // still 3 and the 20 seconds are not over, so a stalled writer ends in a failed check below and
  // not in an endless loop.
  for (int i = 0; i < kInserts || (writer.commits() <= before && std::chrono::steady_clock::now() < give_up);
       ++i) {
    MeetingJobRecord record;
    record.session_id = "meet_" + std::to_string(i);
    record.created_at = i;
    record.updated_at = i;
    auto inserted = store->insert_job_if_absent(record);
    // The ids are all different, so a success that holds nothing is as wrong here as an error.
    if (!inserted || !*inserted) failures.push_back(inserted ? "absent" : inserted.error());
  }
  EXPECT_GT(writer.commits(), before);
  // The message, and with it front(), is evaluated only when the check fails, that is, when the
  // list has an entry.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
}

TEST(Locking, a_writer_killed_inside_its_transaction_leaves_no_partial_row) {
  TempDir tmp;
  seed_job(tmp.path());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The connection used by seed_job was local to it, so none is open here; a SQLite connection
  // must not be carried across a fork.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto conn = open_connection(tmp.path());
    // The child leaves through _exit, which skips destructors and exit handlers, so it cannot
    // remove the parent's temporary folder. The codes 2, 3 and 4 tell which step failed.
    if (!conn || !conn->execute_batch("BEGIN IMMEDIATE")) ::_exit(2);
    if (!conn->execute(
            "INSERT INTO meeting_jobs (session_id, state, created_at, updated_at) VALUES ('meet_2', "
            "'persisted', 2, 2)")) {
      ::_exit(3);
    }
    if (!conn->execute("UPDATE meeting_jobs SET state = 'complete' WHERE session_id = 'meet_1'")) ::_exit(4);
    // Tells the parent that both writes have been made and the transaction is still open; the
    // child then sleeps until it is killed.
    char byte = 1;
    (void)::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own write end, so a child that exits early makes this read return 0
  // and fail at once instead of hanging.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // SIGKILL cannot be caught, so the child gets no chance to roll back or close the database.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto conn = open_connection(tmp.path());
  ASSERT_TRUE(conn) << conn.error();
  // Folds the whole table into one string, so the single comparison shows both that meet_2 is gone
  // and that meet_1 did not become "complete".
  auto stmt = conn->prepare("SELECT group_concat(session_id || ':' || state) FROM meeting_jobs");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(*stmt->text(0), "meet_1:uploading");
}

}  // namespace
}  // namespace zarn::meeting_jobs
