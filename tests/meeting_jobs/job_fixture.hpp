#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/db/db.hpp"
#include "base/db/temp_dir.hpp"
#include "base/runtime/clock.hpp"
#include "meeting_jobs/clock.hpp"
#include "meeting_jobs/events.hpp"

namespace zarn::meeting_jobs::testing {

// A fresh application data folder with the schema in place, a manual wall clock, and every
// "meeting-job-changed" payload recorded.
class JobStore : public ::testing::Test {
 public:
  static constexpr std::int64_t kStart = 1'700'000'000'000;

 protected:
  void SetUp() override {
    auto conn = db::open_connection(dir());
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(db::init_schema(*conn));
    set_clock(&clock_);
    set_event_emitter(
        [this](const std::string& event, const std::string& payload) -> std::expected<void, std::string> {
          std::lock_guard lock(events_mutex_);
          events_.push_back(event + " " + payload);
          return {};
        });
  }
  void TearDown() override {
    set_clock(nullptr);
    set_event_emitter({});
  }

  const std::filesystem::path& dir() const { return tmp_.path(); }
  void advance(std::int64_t ms) { clock_.advance(std::chrono::milliseconds(ms)); }
  std::int64_t now() const { return now_ms(); }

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

  std::vector<std::string> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

 private:
  zarn::testing::TempDir tmp_;
  runtime::ManualClock clock_{runtime::Clock::Steady::time_point{},
                              runtime::Clock::System::time_point{std::chrono::milliseconds(kStart)}};
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

}  // namespace zarn::meeting_jobs::testing
