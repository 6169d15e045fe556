#include "meeting_jobs/snapshot.hpp"

#include "base/db/db.hpp"
#include "base/json/write.hpp"
#include "meeting_jobs/claims.hpp"
#include "meeting_jobs/clock.hpp"
#include "meeting_jobs/state.hpp"

namespace zarn::meeting_jobs {

namespace {

constexpr std::int64_t kListWindowMs = 604'800'000;  // seven days

}  // namespace

json::Value write_json(const MeetingJobSnapshot& s) {
  json::Value j = json::Value::object();
  j.push("sessionId", json::Value(s.session_id));
  j.push("state", json::Value(s.state));
  j.push("noteId", json::to_value(s.note_id));
  j.push("workspaceId", json::to_value(s.workspace_id));
  j.push("title", json::to_value(s.title));
  j.push("stepError", json::to_value(s.step_error));
  j.push("attemptCount", json::Value(s.attempt_count));
  j.push("createdAt", json::Value(s.created_at));
  j.push("updatedAt", json::Value(s.updated_at));
  j.push("transcriptionId", json::to_value(s.transcription_id));
  j.push("micPath", json::to_value(s.mic_path));
  j.push("systemPath", json::to_value(s.system_path));
  j.push("nextRetryAt", json::to_value(s.next_retry_at));
  j.push("processing", json::Value(s.processing));
  return j;
}

std::string to_json(const MeetingJobSnapshot& snapshot) { return json::dump(write_json(snapshot)); }

std::string to_json(const std::vector<MeetingJobSnapshot>& snapshots) { return json::write_text(snapshots); }

db::DbResult<MeetingJobSnapshot> snapshot_from_row(const db::Statement& row) {
  MeetingJobSnapshot s;
  auto session = row.text(0);
  if (!session) return std::unexpected(session.error());
  s.session_id = std::move(*session);
  s.processing = is_job_claimed(s.session_id);

  auto state = row.text(1);
  if (!state) return std::unexpected(state.error());
  s.state = std::move(*state);
  std::optional<std::string>* texts_a[] = {&s.note_id, &s.workspace_id, &s.title, &s.step_error};
  for (int i = 0; i < 4; ++i) {
    auto value = row.opt_text(2 + i);
    if (!value) return std::unexpected(value.error());
    *texts_a[i] = std::move(*value);
  }
  std::int64_t* ints[] = {&s.attempt_count, &s.created_at, &s.updated_at};
  for (int i = 0; i < 3; ++i) {
    auto value = row.int64(6 + i);
    if (!value) return std::unexpected(value.error());
    *ints[i] = *value;
  }
  std::optional<std::string>* texts_b[] = {&s.transcription_id, &s.mic_path, &s.system_path};
  for (int i = 0; i < 3; ++i) {
    auto value = row.opt_text(9 + i);
    if (!value) return std::unexpected(value.error());
    *texts_b[i] = std::move(*value);
  }
  auto retry = row.opt_int64(12);
  if (!retry) return std::unexpected(retry.error());
  s.next_retry_at = *retry;
  return s;
}

namespace {

// The single-row snapshot query; none when there is no row.
db::DbResult<std::optional<MeetingJobSnapshot>> query_snapshot(db::Connection& conn,
                                                               const std::string& session_id) {
  auto stmt =
      conn.prepare(std::string("SELECT ") + kSnapshotColumns + " FROM meeting_jobs WHERE session_id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, session_id); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<MeetingJobSnapshot>{};
  auto snapshot = snapshot_from_row(*stmt);
  if (!snapshot) return std::unexpected(snapshot.error());
  return std::optional<MeetingJobSnapshot>(std::move(*snapshot));
}

}  // namespace

std::expected<MeetingJobSnapshot, std::string> read_snapshot(db::Connection& conn,
                                                             const std::string& session_id) {
  auto snapshot = query_snapshot(conn, session_id);
  if (!snapshot) return std::unexpected("Failed to read meeting_job snapshot: " + snapshot.error().text());
  if (!*snapshot)
    return std::unexpected("Failed to read meeting_job snapshot: " + db::no_rows_error().text());
  return std::move(**snapshot);
}

std::expected<std::optional<MeetingJobSnapshot>, std::string> get_job(
    const std::filesystem::path& app_data_dir, const std::string& session_id) {
  auto conn = db::open_connection(app_data_dir);
  if (!conn) return std::unexpected(conn.error());
  auto snapshot = query_snapshot(*conn, session_id);
  if (!snapshot) return std::unexpected("Failed to load meeting_job: " + snapshot.error().text());
  return std::move(*snapshot);
}

std::expected<std::vector<MeetingJobSnapshot>, std::string> list_jobs(
    const std::filesystem::path& app_data_dir) {
  auto conn = db::open_connection(app_data_dir);
  if (!conn) return std::unexpected(conn.error());
  const std::int64_t cutoff = now_ms() - kListWindowMs;
  auto stmt = conn->prepare(std::string("SELECT ") + kSnapshotColumns +
                            " FROM meeting_jobs WHERE state NOT IN (?1, ?2, ?3) OR updated_at >= ?4 "
                            "ORDER BY created_at DESC");
  if (!stmt) return std::unexpected("Failed to prepare meeting_jobs list: " + stmt.error().text());
  if (auto bound = stmt->bind_all("complete", "failed", "deleted", cutoff); !bound) {
    return std::unexpected("Failed to query meeting_jobs: " + bound.error().text());
  }
  std::vector<MeetingJobSnapshot> jobs;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected("Failed to read meeting_job row: " + row.error().text());
    if (!*row) break;
    auto snapshot = snapshot_from_row(*stmt);
    if (!snapshot) return std::unexpected("Failed to read meeting_job row: " + snapshot.error().text());
    jobs.push_back(std::move(*snapshot));
  }
  return jobs;
}

std::expected<std::vector<std::string>, std::string> actionable_session_ids(
    const std::filesystem::path& app_data_dir, std::int64_t now, std::size_t limit) {
  auto conn = db::open_connection(app_data_dir);
  if (!conn) return std::unexpected(conn.error());
  auto stmt =
      conn->prepare("SELECT session_id, state, next_retry_at FROM meeting_jobs ORDER BY created_at ASC");
  if (!stmt) return std::unexpected("Failed to prepare actionable scan: " + stmt.error().text());
  std::vector<std::string> ids;
  if (limit == 0) limit = 1;
  bool first = true;
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      return std::unexpected(
          (first ? "Failed to query actionable jobs: " : "Failed to read actionable job row: ") +
          row.error().text());
    }
    first = false;
    if (!*row) break;
    auto state = stmt->text(1);
    if (!state) return std::unexpected("Failed to read actionable job row: " + state.error().text());
    auto retry = stmt->opt_int64(2);
    if (!retry) return std::unexpected("Failed to read actionable job row: " + retry.error().text());
    auto session = stmt->text(0);
    if (!session) return std::unexpected("Failed to read actionable job row: " + session.error().text());
    if (!MeetingJobState::from_db_str(*state).is_actionable()) continue;
    if (*retry && **retry > now) continue;
    ids.push_back(std::move(*session));
    if (ids.size() >= limit) break;
  }
  return ids;
}

std::expected<std::vector<std::string>, std::string> referenced_audio_paths(
    const std::filesystem::path& app_data_dir) {
  auto conn = db::open_connection(app_data_dir);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = conn->prepare(
      "SELECT mic_path FROM meeting_jobs WHERE mic_path IS NOT NULL UNION "
      "SELECT system_path FROM meeting_jobs WHERE system_path IS NOT NULL");
  if (!stmt) return std::unexpected("Failed to prepare meeting_jobs path query: " + stmt.error().text());
  std::vector<std::string> paths;
  bool first = true;
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      return std::unexpected(
          (first ? "Failed to query meeting_jobs paths: " : "Failed to read meeting_job path: ") +
          row.error().text());
    }
    first = false;
    if (!*row) break;
    auto path = stmt->text(0);
    if (!path) return std::unexpected("Failed to read meeting_job path: " + path.error().text());
    paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace zarn::meeting_jobs
