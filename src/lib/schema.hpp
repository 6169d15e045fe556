#pragma once

// The back end's schema of "zarn.db", as the assembly runs it at start-up. The pages' own schema
// ladder continues the same user_version from 2 upwards, so the back end's versioned steps stay
// at version 1.

#include <cstdint>
#include <vector>

#include "base/db/migrations.hpp"

namespace zarn {

// The highest user_version a back-end step may set; every later version is the pages'.
inline constexpr std::int32_t kBackEndSchemaVersion = 1;

// The application's own version-1 tables, then the job table.
std::vector<db::Migration> app_schema();

}  // namespace zarn
