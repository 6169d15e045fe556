/*
 * Exercises opening a SQLite database in a folder and bringing its schema up to date. The open
 * tests check the modes of the file and its companions, the connection settings and the error
 * texts. The migration tests pass lists of steps to migrate: versioned ones, which are skipped
 * once user_version has reached their number, and every-start ones, which run on each call. The
 * last test lets several processes migrate the same new database at once, with a pipe as their
 * starting gate.
 */
#include "base/db/db.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace zarn::db {
namespace {

using zarn::testing::TempDir;

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Drops the file type bits, so the result compares directly with a value such as 0600.
  return st.st_mode & 07777;
}

std::set<std::string> schema_names(Connection& conn, const char* type) {
  std::set<std::string> names;
  // Names starting with sqlite_ belong to SQLite itself, such as the automatic index behind a text
  // primary key, and would upset the exact sets compared below.
  auto stmt = conn.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
  EXPECT_TRUE(stmt && stmt->bind(1, type));
  while (*stmt->step()) names.insert(*stmt->text(0));
  return names;
}

TEST(OpenConnection, a_fresh_install_creates_the_folder_an_owner_only_file_and_wal_mode) {
  TempDir tmp;
  const auto dir = tmp.path() / "nested" / "ai.zarn.desktop";
  auto conn = open_connection(dir);
  ASSERT_TRUE(conn.has_value()) << conn.error();
  EXPECT_EQ(mode_of(dir / "zarn.db"), 0600);
  auto stmt = conn->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(*stmt->text(0), "wal");
  auto busy = conn->prepare("PRAGMA busy_timeout");
  ASSERT_TRUE(busy && *busy->step());
  // In milliseconds. The locking tests time their waits against these five seconds.
  EXPECT_EQ(*busy->int64(0), 5000);
}

TEST(OpenConnection, companions_with_loose_modes_are_tightened_on_the_next_open) {
  TempDir tmp;
  {
    auto conn = open_connection(tmp.path());
    ASSERT_TRUE(conn);
    // A write makes sure the WAL and its shared-memory file exist before their modes are loosened.
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE t (v); INSERT INTO t VALUES (1);"));
    // Keep the companions on disk past this connection: a second reader holds them open.
    ASSERT_TRUE(std::filesystem::exists(tmp.path() / "zarn.db-wal"));
    ::chmod((tmp.path() / "zarn.db-wal").c_str(), 0644);
    ::chmod((tmp.path() / "zarn.db-shm").c_str(), 0644);
    // Opened while the first connection is still alive, because the last one to close normally
    // deletes both companions.
    auto second = open_connection(tmp.path());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(mode_of(tmp.path() / "zarn.db-wal"), 0600);
    EXPECT_EQ(mode_of(tmp.path() / "zarn.db-shm"), 0600);
  }
}

TEST(OpenConnection, a_folder_that_cannot_be_created_is_reported) {
  TempDir tmp;
  // A plain file where a folder is needed stops the creation even for root, which permission bits
  // would not.
  std::ofstream(tmp.path() / "blocker") << "x";
  auto conn = open_connection(tmp.path() / "blocker" / "data");
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().rfind("Failed to create app data dir: ", 0), 0u) << conn.error();
}

TEST(OpenConnection, a_database_file_that_cannot_be_chmodded_fails_every_open) {
  TempDir tmp;
  {
    // Creates the file and closes it again, so that the open below meets an existing database.
    ASSERT_TRUE(open_connection(tmp.path()));
  }
  const auto file = tmp.path() / "zarn.db";
  // Kept open across the test, as the same descriptor is needed to clear the flag again.
  int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
  // An immutable file refuses chmod even to root. Setting the flag needs a privilege and a file
  // system that supports it, hence the skip.
  int immutable = flags | FS_IMMUTABLE_FL;
  if (::ioctl(fd, FS_IOC_SETFLAGS, &immutable) != 0) {
    ::close(fd);
    GTEST_SKIP() << "cannot make a file immutable here";
  }
  // The old flags go back before any assertion, since an immutable file left behind could not be
  // deleted with its folder.
  auto conn = open_connection(tmp.path());
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error(), "Failed to set file permissions: Operation not permitted");
}

TEST(SetSecurePermissions, a_missing_file_gives_the_system_reason) {
  TempDir tmp;
  auto done = set_secure_permissions(tmp.path() / "absent");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "Failed to set file permissions: No such file or directory");
}

TEST(SchemaV1, a_fresh_database_reaches_version_one_with_both_tables_and_their_indexes) {
  TempDir tmp;
  auto conn = open_connection(tmp.path());
  ASSERT_TRUE(conn);
  // Opening alone does not migrate; a new database stays at 0 until migrate runs.
  EXPECT_EQ(user_version(*conn), 0);
  const Migration steps[] = {schema_v1_migration()};
  ASSERT_TRUE(migrate(*conn, steps));
  EXPECT_EQ(user_version(*conn), 1);
  EXPECT_EQ(schema_names(*conn, "table"), (std::set<std::string>{"recordings", "usage_queue"}));
  EXPECT_EQ(schema_names(*conn, "index"),
            (std::set<std::string>{"idx_recordings_synced", "idx_recordings_created_at", "idx_usage_synced",
                                   "idx_usage_created_at"}));
}

// A versioned step and an every-start step that counts its runs.
class Migrate : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = open_connection(tmp_.path());
    ASSERT_TRUE(conn);
    conn_ = std::move(*conn);
  }
  std::vector<Migration> steps() {
    // The step captures this, so it must not outlive the fixture.
    return {schema_v1_migration(), Migration::every_start("counted", [this](Connection& c) -> Result<void> {
              ++every_start_runs_;
              if (auto done = c.execute_batch("CREATE TABLE IF NOT EXISTS counted (v)"); !done)
                return std::unexpected("counted: " + done.error().text());
              return {};
            })};
  }
  // Declared before the connection so that it is destroyed after it: the database is closed before
  // its folder goes.
  TempDir tmp_;
  Connection conn_;
  int every_start_runs_ = 0;
};

TEST_F(Migrate, a_database_at_the_version_keeps_its_tables_and_still_gets_every_start_steps) {
  // The front end's shape of recordings, with a row of its own; the version-1 batch must not run again.
  ASSERT_TRUE(
      conn_.execute_batch("CREATE TABLE recordings (id TEXT PRIMARY KEY, workspace_id TEXT); INSERT INTO "
                          "recordings VALUES ('r1', 'w');"
                          "PRAGMA user_version = 1;"));
  ASSERT_TRUE(migrate(conn_, steps()));
  // usage_queue is missing, which shows that the version-1 batch was skipped and not merely
  // harmless.
  EXPECT_EQ(schema_names(conn_, "table"), (std::set<std::string>{"recordings", "counted"}));
  auto stmt = conn_.prepare("SELECT workspace_id FROM recordings WHERE id = 'r1'");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(*stmt->text(0), "w");
  ASSERT_TRUE(migrate(conn_, steps()));
  EXPECT_EQ(user_version(conn_), 1);
  EXPECT_EQ(every_start_runs_, 2);
}

TEST_F(Migrate, steps_run_in_their_order_and_the_first_failure_ends_the_run) {
  std::vector<std::string> ran;
  auto recorded = [&ran](std::string name, Result<void> outcome) {
    // Name and outcome are copied into the step, while the list is shared by reference so that all
    // steps write to one log.
    return Migration::every_start(name, [&ran, name, outcome](Connection&) {
      ran.push_back(name);
      return outcome;
    });
  };
  const Migration steps[] = {recorded("a", {}), recorded("b", {}), recorded("c", std::unexpected("c broke")),
                             recorded("d", {})};
  auto done = migrate(conn_, steps);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "c broke");
  // c logs itself before it fails, so it is listed; d is never reached.
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Migrate, a_failing_versioned_batch_leaves_the_database_at_its_earlier_version_and_nothing_half_made) {
  // The second statement fails after the first has succeeded, so there is a table to roll back.
  const Migration steps[] = {
      Migration::versioned("two tables", 1, "CREATE TABLE first (v); CREATE TABLE first (v);")};
  auto done = migrate(conn_, steps);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Failed to initialize schema: table first already exists");
  EXPECT_EQ(user_version(conn_), 0);
  EXPECT_TRUE(schema_names(conn_, "table").empty());
  EXPECT_FALSE(conn_.in_transaction());
}

// Forks `children` processes that open the database in `dir` and migrate it at the same moment;
// returns how many succeeded.
int migrate_together(const std::filesystem::path& dir, std::span<const Migration> steps, int children) {
  // Nobody writes to this pipe. The children block in read until the parent closes the write end
  // after the last fork. Each child closes its own copy first, since end of file comes only when
  // no write end is left.
  int go[2];
  if (::pipe(go) != 0) return -1;
  std::vector<pid_t> pids;
  for (int i = 0; i < children; ++i) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      ::close(go[1]);
      char byte;
      if (::read(go[0], &byte, 1) != 0) ::_exit(5);  // released together when the pipe closes
      // Opened after the fork, because a SQLite connection must not be carried into a child
      // process.
      auto conn = open_connection(dir);
      if (!conn) ::_exit(2);
      auto done = migrate(*conn, steps);
      if (!done) {
        std::fprintf(stderr, "child: %s\n", done.error().c_str());
        ::_exit(3);
      }
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  int succeeded = 0;
  for (pid_t pid : pids) {
    int status = 0;
    // Only a clean exit with code 0 counts. The children use 5, 2 and 3 for a failed gate, open
    // and migration.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) ++succeeded;
  }
  return succeeded;
}

TEST(MigrateRace, processes_starting_together_run_a_versioned_step_once) {
  // Not repeatable on purpose: a second run of the batch fails on the existing table.
  const Migration steps[] = {Migration::versioned("once", 1, "CREATE TABLE once_only (v);")};
  constexpr int kChildren = 6;
  // The race exists only on a new database, so each round gets its own folder.
  for (int round = 0; round < 4; ++round) {
    TempDir tmp;
    // All six must succeed: those that lose the race have to find version 1 and skip the step, or
    // they would fail on the existing table.
    EXPECT_EQ(migrate_together(tmp.path(), steps, kChildren), kChildren) << "round " << round;
    auto conn = open_connection(tmp.path());
    ASSERT_TRUE(conn);
    EXPECT_EQ(user_version(*conn), 1);
  }
}

}  // namespace
}  // namespace zarn::db
