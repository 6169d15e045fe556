// A page's SQL and a meeting stop's journal on the one database, each as the assembly builds it.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json/parse.hpp"
#include "base/runtime/clock.hpp"
#include "meeting_jobs/store.hpp"
#include "meeting_storage/storage.hpp"
#include "sql_access/sql_plugin.hpp"
#include "support/app_database.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// The page under whose id the SQL calls below are made. They have to share it, because the
// transaction opened by one call is continued and committed by later ones.
constexpr sql_access::Owner kPage = 3;
constexpr auto kDb = "sqlite:zarn.db";

// Sets a page's open write transaction against the journal of a stopped meeting, both on the same
// database file.
TEST(PageSqlAndMeetingStop,
     a_page_holding_a_write_transaction_does_not_keep_a_stopped_meeting_from_becoming_a_job) {
  testing::TempDir tmp;
  const fs::path data = tmp.path() / "data";
  testing::migrate_app_database(data);
  const json::Value no_values = json::Value::array();

  sql_access::SqlPlugin pages{[data] { return Result<fs::path>(data); }};
  ASSERT_TRUE(pages.execute(kPage, kDb, "CREATE TABLE page_writes (v)", no_values));
  // In SQLite, BEGIN IMMEDIATE takes the write lock at once, so the job's insert meets a held lock
  // from here on.
  ASSERT_TRUE(pages.execute(kPage, kDb, "BEGIN IMMEDIATE", no_values));
  ASSERT_TRUE(pages.execute(kPage, kDb, "INSERT INTO page_writes VALUES (1)", no_values));

  meeting_jobs::JobPaths paths{data, tmp.path() / "tmp", tmp.path() / "Downloads"};
  meeting_jobs::JobStore jobs{paths, runtime::system_clock(), {}};
  meeting_storage::MeetingStorage storage({tmp.path() / "tmp" / "zarn", data}, jobs, runtime::system_clock());
  meeting_types::MeetingRecordingConfig config;
  config.workspace_id = "ws-1";
  const meeting_types::MeetingRecordingResult stopped{.meeting_session_id = "meet_page_lock",
                                                      .mic_audio_path = (data / "mic.opus").string(),
                                                      .system_audio_path = (data / "system.opus").string()};
  // Returns nothing to check, so the outcome is read from the count of pending journals and from
  // the job store.
  storage.journal_persisted_meeting(data, stopped, config);

  EXPECT_EQ(storage.pending_journal_count(), 0u);
  // Two levels to check: the outer result says whether the query worked, the inner optional
  // whether the job exists.
  auto job = jobs.get_job("meet_page_lock");
  ASSERT_TRUE(job) << job.error();
  ASSERT_TRUE(job->has_value());
  EXPECT_EQ((*job)->mic_path, stopped.mic_audio_path);
  // The page's transaction went back to let the job in, and the page hears of it.
  auto commit = pages.execute(kPage, kDb, "COMMIT", no_values);
  // The page's COMMIT must fail: reporting success would hide that its inserted row was lost.
  ASSERT_FALSE(commit);
  EXPECT_NE(commit.error().find("rolled back"), std::string::npos) << commit.error();
}

}  // namespace
}  // namespace zarn
