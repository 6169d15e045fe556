/*
 * Reads the `meeting_jobs` table for the store and turns its rows into snapshots, id lists and
 * audio paths. Snapshot queries select `kSnapshotColumns` and decode through `snapshot_from_row`,
 * which adds the in-process claim to the stored columns; the other reads select just the columns
 * they need. The `JobStore` methods turn query failures into texts that name the failed step.
 * `read_snapshot` works on the caller's connection, while the other store methods here open their
 * own.
 */
#include "meeting_jobs/snapshot.hpp"

#include "base/json/write.hpp"
#include "meeting_jobs/state.hpp"
#include "meeting_jobs/store.hpp"

namespace zarn::meeting_jobs {

namespace {

constexpr std::int64_t kListWindowMs = 604'800'000;  // seven days

}  // namespace

std::string to_json(const MeetingJobSnapshot& snapshot) { return json::write_text(snapshot); }

std::string to_json(const std::vector<MeetingJobSnapshot>& snapshots) { return json::write_text(snapshots); }

// Columns are read by position, so the indexes here and the order of `kSnapshotColumns` must
// change together. The first column that cannot be read ends the decoding with its error, and no
// partly filled snapshot gets out.
db::DbResult<MeetingJobSnapshot> snapshot_from_row(const db::Statement& row, const JobClaims& claims) {
  MeetingJobSnapshot s;
  s.session_id = TRY(row.text(0));
  s.processing = claims.is_claimed(s.session_id);
  s.state = TRY(row.text(1));
  // Each table lists members in column order, starting at the offset used in its loop: `i` = 2
  // here reads column 4, `title`. Swapping two entries still compiles, as they share a type, but
  // puts the values in the wrong members.
  std::optional<std::string>* texts_a[] = {&s.note_id, &s.workspace_id, &s.title, &s.step_error};
  for (int i = 0; i < 4; ++i) *texts_a[i] = TRY(row.opt_text(2 + i));
  std::int64_t* ints[] = {&s.attempt_count, &s.created_at, &s.updated_at};
  for (int i = 0; i < 3; ++i) *ints[i] = TRY(row.int64(6 + i));
  std::optional<std::string>* texts_b[] = {&s.transcription_id, &s.mic_path, &s.system_path};
  for (int i = 0; i < 3; ++i) *texts_b[i] = TRY(row.opt_text(9 + i));
  s.next_retry_at = TRY(row.opt_int64(12));
  return s;
}

db::DbResult<std::optional<MeetingJobSnapshot>> query_snapshot(db::Connection& conn, const JobClaims& claims,
                                                               const std::string& session_id) {
  auto stmt = TRY(
      conn.prepare(std::string("SELECT ") + kSnapshotColumns + " FROM meeting_jobs WHERE session_id = ?1"));
  TRY(stmt.bind(1, session_id));
  if (!TRY(stmt.step())) return std::optional<MeetingJobSnapshot>{};
  return std::optional<MeetingJobSnapshot>(TRY(snapshot_from_row(stmt, claims)));
}

// Two layers are unwrapped in turn: the outer result fails on a database error, the inner optional
// is empty when no row matched. Both become errors here, whereas `get_job` hands the empty
// optional on to its caller.
Result<MeetingJobSnapshot> JobStore::read_snapshot(db::Connection& conn,
                                                   const std::string& session_id) const {
  auto snapshot = query_snapshot(conn, claims_, session_id);
  if (!snapshot) return std::unexpected("Failed to read meeting_job snapshot: " + snapshot.error().text());
  if (!*snapshot)
    return std::unexpected("Failed to read meeting_job snapshot: " + db::no_rows_error().text());
  return std::move(**snapshot);
}

Result<std::optional<MeetingJobSnapshot>> JobStore::get_job(const std::string& session_id) const {
  auto conn = TRY(open_connection());
  auto snapshot = query_snapshot(conn, claims_, session_id);
  if (!snapshot) return std::unexpected("Failed to load meeting_job: " + snapshot.error().text());
  return std::move(*snapshot);
}

Result<std::vector<MeetingJobSnapshot>> JobStore::list_jobs() const {
  auto conn = TRY(open_connection());
  const std::int64_t cutoff = now_ms() - kListWindowMs;
  // The three bound texts must match the terminal names in state.cpp. A `failed` job updated
  // exactly at the cut-off is still listed, one updated a millisecond earlier is not; a job in
  // another state, even one with an unknown text, is listed whatever its age.
  auto stmt = conn.prepare(std::string("SELECT ") + kSnapshotColumns +
                           " FROM meeting_jobs WHERE state NOT IN (?1, ?2, ?3) OR updated_at >= ?4 "
                           "ORDER BY created_at DESC");
  if (!stmt) return std::unexpected("Failed to prepare meeting_jobs list: " + stmt.error().text());
  if (auto bound = stmt->bind_all("complete", "failed", "deleted", cutoff); !bound) {
    return std::unexpected("Failed to query meeting_jobs: " + bound.error().text());
  }
  // The lambda lets `TRY` pass on plain database errors, so that a failed step and a failed decode
  // get the same prefix below.
  const auto read_rows = [&]() -> db::DbResult<std::vector<MeetingJobSnapshot>> {
    std::vector<MeetingJobSnapshot> jobs;
    while (TRY(stmt->step())) jobs.push_back(TRY(snapshot_from_row(*stmt, claims_)));
    return jobs;
  };
  auto jobs = read_rows();
  if (!jobs) return std::unexpected("Failed to read meeting_job row: " + jobs.error().text());
  return std::move(*jobs);
}

// The query has no state filter or LIMIT: `is_actionable` decides in code, and `limit` counts the
// due jobs found, not the rows scanned. The scan stops as soon as enough are collected.
Result<std::vector<std::string>> JobStore::actionable_session_ids(std::int64_t now, std::size_t limit) const {
  auto conn = TRY(open_connection());
  auto stmt =
      conn.prepare("SELECT session_id, state, next_retry_at FROM meeting_jobs ORDER BY created_at ASC");
  if (!stmt) return std::unexpected("Failed to prepare actionable scan: " + stmt.error().text());
  std::vector<std::string> ids;
  // The size is tested only after an id was added, so a limit of 0 behaves as 1.
  if (limit == 0) limit = 1;
  // Tells a query that fails on its first step from one that breaks off after rows have been
  // delivered; the two get different texts.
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
    // All three columns are read before the filter, so an unreadable value fails the whole scan
    // even in a row that would have been skipped. A retry time equal to `now` is due: with `now` =
    // 1000, 1000 passes and 1001 waits. No retry time means due at once.
    const auto read_row = [&]() -> db::DbResult<std::optional<std::string>> {
      const auto state = MeetingJobState::from_db_str(TRY(stmt->text(1)));
      const auto retry = TRY(stmt->opt_int64(2));
      auto session = TRY(stmt->text(0));
      if (!state.is_actionable() || (retry && *retry > now)) return std::optional<std::string>{};
      return std::optional<std::string>(std::move(session));
    };
    auto due = read_row();
    if (!due) return std::unexpected("Failed to read actionable job row: " + due.error().text());
    // A job that is not due is passed over, so it does not hold back newer jobs behind it.
    if (!*due) continue;
    ids.push_back(std::move(**due));
    if (ids.size() >= limit) break;
  }
  return ids;
}

Result<std::vector<std::string>> JobStore::referenced_audio_paths() const {
  auto conn = TRY(open_connection());
  // UNION drops duplicates, so a path named by several jobs, or by both columns, comes back once.
  auto stmt = conn.prepare(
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

Result<std::vector<CompletedJobAudio>> JobStore::completed_job_audio() const {
  auto conn = TRY(open_connection());
  // The session id breaks ties between jobs created in the same millisecond, which keeps the order
  // stable.
  auto stmt = conn.prepare(
      "SELECT session_id, mic_path, system_path FROM meeting_jobs WHERE state = 'complete' "
      "AND (mic_path IS NOT NULL OR system_path IS NOT NULL) ORDER BY created_at, session_id");
  if (!stmt) return std::unexpected("Failed to prepare completed job query: " + stmt.error().text());
  std::vector<CompletedJobAudio> jobs;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected("Failed to query completed jobs: " + row.error().text());
    if (!*row) break;
    auto id = stmt->text(0);
    auto mic = stmt->opt_text(1);
    auto system = stmt->opt_text(2);
    // `!mic` and `!system` test whether the read failed, not whether the path is null; a job with
    // just one of the two paths is normal and is kept.
    if (!id || !mic || !system) return std::unexpected(std::string("Failed to read completed job row"));
    jobs.push_back({std::move(*id), std::move(*mic), std::move(*system)});
  }
  return jobs;
}

}  // namespace zarn::meeting_jobs
