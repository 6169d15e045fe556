// The back end's schema list of "zarn.db" beside the pages' ladder, which owns versions 2 and up.

#include "lib/schema.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/db/db.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

TEST(AppSchema, no_back_end_step_claims_a_version_the_pages_ladder_owns) {
  const auto steps = app_schema();
  ASSERT_FALSE(steps.empty());
  for (const auto& step : steps) {
    if (step.version) EXPECT_LE(*step.version, kBackEndSchemaVersion) << step.name;
  }
}

TEST(AppSchema, a_database_the_pages_raised_keeps_its_version_and_gets_the_job_table) {
  zarn::testing::TempDir tmp;
  {
    auto conn = db::open_connection(tmp.path());
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(conn->execute_batch("PRAGMA user_version = 9"));
  }
  auto conn = db::open_connection(tmp.path());
  ASSERT_TRUE(conn) << conn.error();
  const auto steps = app_schema();
  auto migrated = db::migrate(*conn, steps);
  ASSERT_TRUE(migrated) << migrated.error();
  EXPECT_EQ(db::user_version(*conn), 9);
  auto jobs = conn->prepare("SELECT count(*) FROM meeting_jobs");
  ASSERT_TRUE(jobs) << jobs.error().text();
  // The version-1 batch did not run on a raised file: its tables are the pages' to keep.
  auto recordings = conn->prepare("SELECT count(*) FROM recordings");
  EXPECT_FALSE(recordings);
}

}  // namespace
}  // namespace zarn
