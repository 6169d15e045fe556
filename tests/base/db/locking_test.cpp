// Behaviour under another writer: waits within the busy time-out, the lock error after it, and no
// partial row from a writer killed mid-transaction.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/db/db.hpp"
#include "base/db/temp_dir.hpp"
#include "meeting_jobs/cas.hpp"

namespace zarn::db {
namespace {

using namespace std::chrono_literals;
using zarn::testing::TempDir;

// Plays the other writer. Its thread opens a connection, takes the write lock and sets locked_;
// the constructor waits for that, so the lock is held when it returns. The thread then sleeps
// until the hold time ends or released_ is set, and commits.
class WriteLockHolder {
 public:
  // Holds the write lock on a connection of its own until `hold` has passed or release() is called.
  WriteLockHolder(const std::filesystem::path& dir, std::chrono::milliseconds hold) {
    thread_ = std::thread([this, dir, hold] {
      auto conn = open_connection(dir);
      ASSERT_TRUE(conn);
      // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write.
      ASSERT_TRUE(conn->execute_batch("BEGIN IMMEDIATE"));
      {
        std::lock_guard lock(mutex_);
        locked_ = true;
      }
      cv_.notify_all();
      std::unique_lock lock(mutex_);
      // The predicate guards against spurious wake-ups and also catches a release that came before
      // the wait began.
      cv_.wait_for(lock, hold, [this] { return released_; });
      lock.unlock();
      ASSERT_TRUE(conn->execute_batch("COMMIT"));
    });
    std::unique_lock lock(mutex_);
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
    // Wakes the thread first, so the join does not sit out the rest of the hold time.
    release();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool locked_ = false;
  bool released_ = false;
  std::thread thread_;
};

// Leaves one job in the state uploading, which the calls below name as the state they expect. The
// connection closes on return and holds no lock.
void seed_job(const std::filesystem::path& dir) {
  auto conn = open_connection(dir);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(init_schema(*conn));
  ASSERT_TRUE(conn->execute(
      "INSERT INTO meeting_jobs (session_id, state, created_at, updated_at) VALUES (?1, ?2, 1, 1)", "meet_1",
      "uploading"));
}

TEST(Locking, an_operation_waits_for_a_writer_that_finishes_within_the_busy_timeout) {
  TempDir tmp;
  seed_job(tmp.path());
  // One second is well inside the five-second busy time-out, so the call has to wait and then
  // succeed.
  WriteLockHolder holder(tmp.path(), 1000ms);
  const auto start = std::chrono::steady_clock::now();
  auto outcome = meeting_jobs::mark_failed_cas(tmp.path(), "meet_1",
                                               meeting_jobs::MeetingJobState::Kind::Uploading, "boom");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(outcome->is_applied());
  // The clock starts a little after the lock is taken, so the measured wait can fall short of the
  // full 1000 ms.
  EXPECT_GE(waited, 900ms);
}

TEST(Locking, a_writer_held_past_the_busy_timeout_gives_the_lock_error_text) {
  TempDir tmp;
  seed_job(tmp.path());
  // Longer than the 5000 ms time-out, so the call gives up while the lock is still held.
  WriteLockHolder holder(tmp.path(), 6000ms);
  const auto start = std::chrono::steady_clock::now();
  auto outcome = meeting_jobs::mark_failed_cas(tmp.path(), "meet_1",
                                               meeting_jobs::MeetingJobState::Kind::Uploading, "boom");
  const auto waited = std::chrono::steady_clock::now() - start;
  // Ends the hold early, so the next call gets the lock and shows that a time-out does no lasting
  // harm.
  holder.release();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Failed to mark meeting_job failed: database is locked");
  EXPECT_GE(waited, 4900ms);

  auto record = meeting_jobs::record_step_failure_cas(tmp.path(), "meet_1",
                                                      meeting_jobs::MeetingJobState::Kind::Uploading, "boom");
  ASSERT_TRUE(record.has_value()) << record.error();
}

TEST(Locking, a_writer_killed_inside_its_transaction_leaves_no_partial_row) {
  TempDir tmp;
  seed_job(tmp.path());
  // Tells the parent that both changes are made but not committed, so the kill falls inside the
  // transaction.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto conn = open_connection(tmp.path());
    if (!conn || !conn->execute_batch("BEGIN IMMEDIATE")) ::_exit(2);
    if (!conn->execute(
            "INSERT INTO meeting_jobs (session_id, state, created_at, updated_at) VALUES ('meet_2', "
            "'persisted', 2, 2)")) {
      ::_exit(3);
    }
    if (!conn->execute("UPDATE meeting_jobs SET state = 'complete' WHERE session_id = 'meet_1'")) ::_exit(4);
    char byte = 1;
    (void)::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // If the child exits early, its write end closes and read returns 0, which fails the test
  // instead of hanging it.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // SIGKILL cannot be caught, so the child gets no chance to roll back or close its connection.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto conn = open_connection(tmp.path());
  ASSERT_TRUE(conn) << conn.error();
  auto stmt = conn->prepare("SELECT group_concat(session_id || ':' || state) FROM meeting_jobs");
  ASSERT_TRUE(stmt && *stmt->step());
  // All rows are joined into one string, so this single comparison shows both that meet_2 is
  // absent and that meet_1 kept its state.
  EXPECT_EQ(*stmt->text(0), "meet_1:uploading");
}

}  // namespace
}  // namespace zarn::db
