#include "meeting_jobs/lifecycle.hpp"

#include "base/db/db.hpp"
#include "meeting_jobs/cas.hpp"
#include "meeting_jobs/claims.hpp"
#include "meeting_jobs/clock.hpp"
#include "meeting_jobs/state.hpp"

namespace zarn::meeting_jobs {

namespace {

// Existence check whose failure counts as "absent", as the callers want.
bool job_exists(db::Connection& conn, const std::string& session_id) {
  auto stmt = conn.prepare("SELECT 1 FROM meeting_jobs WHERE session_id = ?1");
  if (!stmt) return false;
  if (!stmt->bind(1, session_id)) return false;
  auto row = stmt->step();
  return row && *row;
}

}  // namespace

std::expected<std::optional<MeetingJobSnapshot>, std::string> insert_job_if_absent(
    const std::filesystem::path& app_data_dir, const MeetingJobRecord& r) {
  auto conn = db::open_connection(app_data_dir);
  if (!conn) return std::unexpected(conn.error());
  auto tx = db::Transaction::begin(*conn, db::TransactionKind::Deferred);
  if (!tx) return std::unexpected("Failed to open meeting_jobs transaction: " + tx.error().text());

  if (job_exists(*conn, r.session_id)) {
    if (auto rolled = tx->rollback(); !rolled) {
      return std::unexpected("Failed to roll back meeting_jobs no-op: " + rolled.error().text());
    }
    return std::optional<MeetingJobSnapshot>{};
  }

  auto inserted = conn->execute(
      "INSERT INTO meeting_jobs (session_id, state, created_at, updated_at, step_error, attempt_count, "
      "next_retry_at, note_id, workspace_id, title, mic_path, system_path, stereo_path, "
      "realtime_transcript_json, "
      "transcription_request_json, transcription_id, upload_idempotency_key, update_idempotency_key, origin) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)",
      r.session_id, r.state.as_db_str(), r.created_at, r.updated_at, r.step_error, r.attempt_count,
      r.next_retry_at, r.note_id, r.workspace_id, r.title, r.mic_path, r.system_path, r.stereo_path,
      r.realtime_transcript_json, r.transcription_request_json, r.transcription_id, r.upload_idempotency_key,
      r.update_idempotency_key, r.origin);
  if (!inserted) return std::unexpected("Failed to insert meeting_job: " + inserted.error().text());

  auto stmt =
      conn->prepare(std::string("SELECT ") + kSnapshotColumns + " FROM meeting_jobs WHERE session_id = ?1");
  if (!stmt) return std::unexpected("Failed to read inserted meeting_job: " + stmt.error().text());
  if (auto bound = stmt->bind(1, r.session_id); !bound) {
    return std::unexpected("Failed to read inserted meeting_job: " + bound.error().text());
  }
  auto row = stmt->step();
  if (!row) return std::unexpected("Failed to read inserted meeting_job: " + row.error().text());
  if (!*row) return std::unexpected("Failed to read inserted meeting_job: " + db::no_rows_error().text());
  auto snapshot = snapshot_from_row(*stmt);
  if (!snapshot) return std::unexpected("Failed to read inserted meeting_job: " + snapshot.error().text());
  stmt = db::Statement();  // an open read statement would keep COMMIT from finishing cleanly

  if (auto committed = tx->commit(); !committed) {
    return std::unexpected("Failed to commit meeting_job insert: " + committed.error().text());
  }
  return std::optional<MeetingJobSnapshot>(std::move(*snapshot));
}

std::expected<std::optional<MeetingJobSnapshot>, std::string> mark_deleted(
    const std::filesystem::path& app_data_dir, const std::string& session_id) {
  auto conn = db::open_connection(app_data_dir);
  if (!conn) return std::unexpected(conn.error());
  if (!job_exists(*conn, session_id)) return std::optional<MeetingJobSnapshot>{};
  auto changed = conn->execute(
      "UPDATE meeting_jobs SET state = ?1, step_error = NULL, next_retry_at = NULL, updated_at = ?2 "
      "WHERE session_id = ?3",
      "deleted", now_ms(), session_id);
  if (!changed) return std::unexpected("Failed to mark meeting_job deleted: " + changed.error().text());
  auto snapshot = read_snapshot(*conn, session_id);
  if (!snapshot) return std::unexpected(snapshot.error());
  return std::optional<MeetingJobSnapshot>(std::move(*snapshot));
}

std::expected<std::optional<MeetingJobSnapshot>, std::string> retry_job(
    const std::filesystem::path& app_data_dir, const std::string& session_id,
    const std::optional<std::string>& current_workspace_id) {
  auto claim = try_claim_job(session_id);
  if (!claim) return std::unexpected(kJobBusyText);

  auto conn = db::open_connection(app_data_dir);
  if (!conn) return std::unexpected(conn.error());
  auto tx = db::Transaction::begin(*conn, db::TransactionKind::Immediate);
  if (!tx) return std::unexpected("Failed to begin meeting retry: " + tx.error().text());

  std::string state_text;
  std::optional<std::string> stored_workspace;
  bool started = false;
  {
    const auto fail = [](const db::DbError& e) {
      return std::unexpected("Failed to read meeting job for retry: " + e.text());
    };
    auto stmt = conn->prepare(
        "SELECT state, workspace_id, (transcription_id IS NOT NULL OR mic_upload_token IS NOT NULL OR "
        "system_upload_token IS NOT NULL) FROM meeting_jobs WHERE session_id = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind(1, session_id); !bound) return fail(bound.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<MeetingJobSnapshot>{};
    auto state = stmt->text(0);
    if (!state) return fail(state.error());
    auto workspace = stmt->opt_text(1);
    if (!workspace) return fail(workspace.error());
    auto flag = stmt->int64(2);
    if (!flag) return fail(flag.error());
    state_text = std::move(*state);
    stored_workspace = std::move(*workspace);
    started = *flag != 0;
  }

  const MeetingJobState state = MeetingJobState::from_db_str(state_text);
  using Kind = MeetingJobState::Kind;
  if (state.kind() == Kind::Complete || state.kind() == Kind::Deleted) {
    (void)tx->rollback();
    claim->release();
    auto snapshot = read_snapshot(*conn, session_id);
    if (!snapshot) return std::unexpected(snapshot.error());
    return std::optional<MeetingJobSnapshot>(std::move(*snapshot));
  }

  const std::optional<std::string> stored =
      is_usable_text(stored_workspace) ? stored_workspace : std::nullopt;
  std::optional<std::string> target;
  if (is_usable_text(current_workspace_id)) {
    target = current_workspace_id;
    if (stored != current_workspace_id) {
      // Moving to another workspace: uploads or a transcription made for the old one cannot follow.
      if (started) return std::unexpected(kRetryStartedElsewhereText);
      if (auto cleared =
              conn->execute("UPDATE meeting_jobs SET note_id = NULL WHERE session_id = ?1", session_id);
          !cleared) {
        return std::unexpected("Failed to clear the previous workspace note: " + cleared.error().text());
      }
    }
  } else {
    target = stored;
  }

  const std::int64_t now = now_ms();
  constexpr const char* kRevive =
      "UPDATE meeting_jobs SET state = ?1, workspace_id = ?2, step_error = NULL, next_retry_at = NULL, "
      "attempt_count = 0, updated_at = ?3 WHERE session_id = ?4 AND state = ?5";
  db::DbResult<std::int64_t> written = 0;
  const char* error_prefix = nullptr;
  switch (state.kind()) {
    case Kind::WaitingWorkspace:
      if (target) {
        written = conn->execute(kRevive, "persisted", target, now, session_id, "waiting_workspace");
        error_prefix = "Failed to un-block waiting_workspace job: ";
      }
      break;
    case Kind::WaitingAuth:
      written = conn->execute(kRevive, "persisted", target, now, session_id, "waiting_auth");
      error_prefix = "Failed to un-park meeting_job for retry: ";
      break;
    case Kind::Failed:
      written = conn->execute(kRevive, "persisted", target, now, session_id, "failed");
      error_prefix = "Failed to revive failed meeting_job: ";
      break;
    default:
      written = conn->execute(
          "UPDATE meeting_jobs SET workspace_id = ?1, step_error = NULL, next_retry_at = NULL, attempt_count "
          "= 0, "
          "updated_at = ?2 WHERE session_id = ?3",
          target, now, session_id);
      error_prefix = "Failed to clear retry backoff for meeting_job: ";
      break;
  }
  if (!written) return std::unexpected(error_prefix + written.error().text());
  if (auto committed = tx->commit(); !committed) {
    return std::unexpected("Failed to commit meeting retry: " + committed.error().text());
  }
  claim->release();
  auto snapshot = read_snapshot(*conn, session_id);
  if (!snapshot) return std::unexpected(snapshot.error());
  return std::optional<MeetingJobSnapshot>(std::move(*snapshot));
}

}  // namespace zarn::meeting_jobs
