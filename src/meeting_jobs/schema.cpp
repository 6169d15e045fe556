/*
 * Brings the meeting_jobs table to its current shape: it creates the base table and indexes when
 * missing, then ensures each later column in turn. Each step looks at what is there first, so
 * running it again changes nothing, and the first failure ends the run with its text.
 */
#include "meeting_jobs/schema.hpp"

#include <string>
#include <vector>

namespace zarn::meeting_jobs {

const char* const kMeetingJobsBaseSchema =
    "CREATE TABLE IF NOT EXISTS meeting_jobs (\n"
    "  session_id TEXT PRIMARY KEY,\n"
    "  state TEXT NOT NULL,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL,\n"
    "  step_error TEXT,\n"
    "  attempt_count INTEGER NOT NULL DEFAULT 0,\n"
    "  next_retry_at INTEGER,\n"
    "  note_id TEXT,\n"
    "  workspace_id TEXT,\n"
    "  title TEXT,\n"
    "  mic_path TEXT,\n"
    "  system_path TEXT,\n"
    "  realtime_transcript_json TEXT,\n"
    "  transcription_request_json TEXT,\n"
    "  transcription_id TEXT,\n"
    "  upload_idempotency_key TEXT,\n"
    "  update_idempotency_key TEXT,\n"
    "  origin TEXT NOT NULL DEFAULT 'native'\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_meeting_jobs_state ON meeting_jobs(state);\n"
    "CREATE INDEX IF NOT EXISTS idx_meeting_jobs_created ON meeting_jobs(created_at ASC);\n";

Result<void> init_meeting_jobs_schema(db::Connection& conn) {
  if (auto created = conn.execute_batch(kMeetingJobsBaseSchema); !created) {
    return std::unexpected("Failed to initialize meeting_jobs schema: " + created.error().text());
  }
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so later columns need their own
  // step. A new table gets all 14 here too, since the base schema names none of them.
  for (std::string_view column : kLaterColumns) TRY(ensure_column(conn, column));
  return {};
}

Result<void> ensure_column(db::Connection& conn, std::string_view column) {
  auto stmt = conn.prepare("PRAGMA table_info(meeting_jobs)");
  if (!stmt) return std::unexpected("Failed to inspect meeting_jobs columns: " + stmt.error().text());

  std::vector<std::string> names;
  auto row = stmt->step();
  if (!row) return std::unexpected("Failed to read meeting_jobs columns: " + row.error().text());
  // Reads the listing to its end before any ALTER, so the statement is no longer in the middle of
  // its rows when the table changes. Column 1 of table_info is the column's name.
  while (*row) {
    auto name = stmt->text(1);
    if (!name) return std::unexpected("Failed to collect meeting_jobs columns: " + name.error().text());
    names.push_back(std::move(*name));
    row = stmt->step();
    if (!row) return std::unexpected("Failed to collect meeting_jobs columns: " + row.error().text());
  }
  for (const auto& name : names) {
    if (name == column) return {};
  }

  // SQL cannot bind an identifier as a parameter, so the name goes into the text as it stands and
  // must be a plain column name, as the constants in kLaterColumns are. Without a default,
  // existing rows read NULL in the new column.
  const std::string alter = "ALTER TABLE meeting_jobs ADD COLUMN " + std::string(column) + " TEXT";
  if (auto added = conn.execute_batch(alter); !added) {
    // Another connection added it between the look and the ALTER: the column is there, as wanted.
    if (added.error().text().find("duplicate column name") != std::string::npos) return {};
    return std::unexpected("Failed to add meeting_jobs." + std::string(column) +
                           " column: " + added.error().text());
  }
  return {};
}

db::Migration schema_migration() {
  return db::Migration::every_start("meeting jobs", init_meeting_jobs_schema);
}

}  // namespace zarn::meeting_jobs
