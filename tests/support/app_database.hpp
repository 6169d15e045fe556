#pragma once

// "zarn.db" in a test's data folder, brought to the schema the back end runs at start-up.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/db/db.hpp"
#include "lib/schema.hpp"

namespace zarn::testing {

inline void migrate_app_database(const std::filesystem::path& data_dir) {
  std::filesystem::create_directories(data_dir);
  auto conn = db::open_connection(data_dir);
  ASSERT_TRUE(conn) << conn.error();
  const auto steps = app_schema();
  auto done = db::migrate(*conn, steps);
  ASSERT_TRUE(done) << done.error();
}

}  // namespace zarn::testing
