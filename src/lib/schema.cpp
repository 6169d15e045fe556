/*
 * Collects two modules' migrations into one ordered list, built per call.
 */
#include "lib/schema.hpp"

#include "base/db/db.hpp"
#include "meeting_jobs/schema.hpp"

namespace zarn {

std::vector<db::Migration> app_schema() {
  return {db::schema_v1_migration(), meeting_jobs::schema_migration()};
}

}  // namespace zarn
