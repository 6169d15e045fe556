#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/db/db.hpp"
#include "base/json/write.hpp"
#include "base/runtime/clock.hpp"
#include "meeting_jobs/schema.hpp"
#include "meeting_jobs/store.hpp"
#include "support/temp_dir.hpp"

namespace zarn::meeting_jobs::testing {

// Every "meeting-job-changed" payload, in the order sent.
class RecordedEvents {
 public:
  EventEmitter emitter() {
    return [this](json::EventMessage event) -> Result<void> {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(event.name()) + " " + json::dump(event.payload()));
      return {};
    };
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// The folders of a store rooted at `root`: the data folder itself, "tmp" and "Downloads" in it.
inline JobPaths paths_under(const std::filesystem::path& root) {
  return JobPaths{root, root / "tmp", root / "Downloads"};
}

// Brings the application database in `dir` to the product's schema.
inline void migrate_database(const std::filesystem::path& dir) {
  auto conn = db::open_connection(dir);
  ASSERT_TRUE(conn) << conn.error();
  const db::Migration steps[] = {db::schema_v1_migration(), schema_migration()};
  auto done = db::migrate(*conn, steps);
  ASSERT_TRUE(done) << done.error();
}

// A fresh application data folder with the schema in place, a store over it with a manual wall
// clock, and every announcement recorded.
class StoreFixture : public ::testing::Test {
 public:
  static constexpr std::int64_t kStart = 1'700'000'000'000;

 protected:
  void SetUp() override { migrate_database(dir()); }

  JobStore& store() { return store_; }
  // Another store over the same clock whose data folder is `dir`, for folders that cannot be
  // opened.
  std::unique_ptr<JobStore> store_at(const std::filesystem::path& dir) {
    return std::make_unique<JobStore>(paths_under(dir), clock_, events_.emitter());
  }
  const std::filesystem::path& dir() const { return tmp_.path(); }
  void advance(std::int64_t ms) { clock_.advance(std::chrono::milliseconds(ms)); }
  std::int64_t now() const { return store_.now_ms(); }

  void exec(const std::string& sql) {
    auto conn = db::open_connection(dir());
    ASSERT_TRUE(conn);
    auto done = conn->execute_batch(sql);
    ASSERT_TRUE(done) << done.error().text() << " in " << sql;
  }

  void add_job(const std::string& id, const std::string& state, std::int64_t created_at = 1) {
    exec("INSERT INTO meeting_jobs (session_id, state, created_at, updated_at) VALUES ('" + id + "', '" +
         state + "', " + std::to_string(created_at) + ", " + std::to_string(created_at) + ")");
  }

  // The stored value as an SQL literal: 'text', 123 or NULL.
  std::string value(const std::string& id, const std::string& column) {
    auto conn = db::open_connection(dir());
    EXPECT_TRUE(conn);
    auto stmt = conn->prepare("SELECT quote(" + column + ") FROM meeting_jobs WHERE session_id = ?1");
    EXPECT_TRUE(stmt) << stmt.error().text();
    EXPECT_TRUE(stmt->bind(1, id));
    auto row = stmt->step();
    if (!row || !*row) return "<no row>";
    return *stmt->text(0);
  }

  // The whole row, every column as a literal, to show that nothing changed.
  std::string row_dump(const std::string& id) {
    auto conn = db::open_connection(dir());
    EXPECT_TRUE(conn);
    auto stmt = conn->prepare("SELECT * FROM meeting_jobs WHERE session_id = ?1");
    EXPECT_TRUE(stmt && stmt->bind(1, id));
    auto row = stmt->step();
    if (!row || !*row) return "<no row>";
    std::string out;
    for (int i = 0; i < stmt->column_count(); ++i) {
      out += stmt->column_name(i) + "=" + std::to_string(static_cast<int>(stmt->column_type(i)));
      if (stmt->column_type(i) == db::StorageType::Text) out += ":" + *stmt->text(i);
      if (stmt->column_type(i) == db::StorageType::Integer) out += ":" + std::to_string(*stmt->int64(i));
      out += ";";
    }
    return out;
  }

  std::vector<std::string> events() const { return events_.all(); }

 private:
  zarn::testing::TempDir tmp_;
  runtime::ManualClock clock_{runtime::Clock::Steady::time_point{},
                              runtime::Clock::System::time_point{std::chrono::milliseconds(kStart)}};
  RecordedEvents events_;
  JobStore store_{paths_under(tmp_.path()), clock_, events_.emitter()};
};

}  // namespace zarn::meeting_jobs::testing
