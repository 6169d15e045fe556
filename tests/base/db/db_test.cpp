#include "base/db/db.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "base/db/temp_dir.hpp"

namespace zarn::db {
namespace {

using zarn::testing::TempDir;

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::int64_t user_version(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  EXPECT_TRUE(stmt && *stmt->step());
  return *stmt->int64(0);
}

std::set<std::string> schema_names(Connection& conn, const char* type) {
  std::set<std::string> names;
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
  EXPECT_EQ(*busy->int64(0), 5000);
}

TEST(OpenConnection, companions_with_loose_modes_are_tightened_on_the_next_open) {
  TempDir tmp;
  {
    auto conn = open_connection(tmp.path());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE t (v); INSERT INTO t VALUES (1);"));
    // Keep the companions on disk past this connection: a second reader holds them open.
    ASSERT_TRUE(std::filesystem::exists(tmp.path() / "zarn.db-wal"));
    ::chmod((tmp.path() / "zarn.db-wal").c_str(), 0644);
    ::chmod((tmp.path() / "zarn.db-shm").c_str(), 0644);
    auto second = open_connection(tmp.path());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(mode_of(tmp.path() / "zarn.db-wal"), 0600);
    EXPECT_EQ(mode_of(tmp.path() / "zarn.db-shm"), 0600);
  }
}

TEST(OpenConnection, a_folder_that_cannot_be_created_is_reported) {
  TempDir tmp;
  std::ofstream(tmp.path() / "blocker") << "x";
  auto conn = open_connection(tmp.path() / "blocker" / "data");
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().rfind("Failed to create app data dir: ", 0), 0u) << conn.error();
}

TEST(OpenConnection, a_database_file_that_cannot_be_chmodded_fails_every_open) {
  TempDir tmp;
  {
    ASSERT_TRUE(open_connection(tmp.path()));
  }
  const auto file = tmp.path() / "zarn.db";
  int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
  int immutable = flags | FS_IMMUTABLE_FL;
  if (::ioctl(fd, FS_IOC_SETFLAGS, &immutable) != 0) {
    ::close(fd);
    GTEST_SKIP() << "cannot make a file immutable here";
  }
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

TEST(InitSchema, a_fresh_database_reaches_version_one_with_both_tables_and_the_job_table) {
  TempDir tmp;
  auto conn = open_connection(tmp.path());
  ASSERT_TRUE(conn);
  EXPECT_EQ(user_version(*conn), 0);
  ASSERT_TRUE(init_schema(*conn));
  EXPECT_EQ(user_version(*conn), 1);
  EXPECT_EQ(schema_names(*conn, "table"),
            (std::set<std::string>{"recordings", "usage_queue", "meeting_jobs"}));
  EXPECT_EQ(
      schema_names(*conn, "index"),
      (std::set<std::string>{"idx_recordings_synced", "idx_recordings_created_at", "idx_usage_synced",
                             "idx_usage_created_at", "idx_meeting_jobs_state", "idx_meeting_jobs_created"}));
}

TEST(InitSchema, a_database_at_version_one_keeps_its_tables_and_still_gets_the_job_schema) {
  TempDir tmp;
  auto conn = open_connection(tmp.path());
  ASSERT_TRUE(conn);
  // The front end's shape of recordings, with a row of its own; the v1 script must not run again.
  ASSERT_TRUE(
      conn->execute_batch("CREATE TABLE recordings (id TEXT PRIMARY KEY, workspace_id TEXT); INSERT INTO "
                          "recordings VALUES ('r1', 'w');"
                          "PRAGMA user_version = 1;"));
  ASSERT_TRUE(init_schema(*conn));
  EXPECT_EQ(schema_names(*conn, "table"), (std::set<std::string>{"recordings", "meeting_jobs"}));
  auto stmt = conn->prepare("SELECT workspace_id FROM recordings WHERE id = 'r1'");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(*stmt->text(0), "w");
  ASSERT_TRUE(init_schema(*conn));
  EXPECT_EQ(user_version(*conn), 1);
}

}  // namespace
}  // namespace zarn::db
