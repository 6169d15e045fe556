#include "meeting_jobs/lifecycle.hpp"

#include <sqlite3.h>

#include <chrono>

#include "base/db/db.hpp"
#include "meeting_jobs/log.hpp"
#include "meeting_jobs/store.hpp"

namespace zarn::meeting_jobs {

namespace {

// How long the insert of a new job waits out another connection's write lock, one busy time-out
// after another. A page keeps a transaction open for at most ten seconds; this outlasts that and
// a call still running in it, so a page holding the lock delays a stopped meeting's job and
// never loses it.
constexpr auto kInsertLockWait = std::chrono::seconds(60);

db::DbResult<bool> job_exists(db::Connection& conn, const std::string& session_id) {
  auto stmt = TRY(conn.prepare("SELECT 1 FROM meeting_jobs WHERE session_id = ?1"));
  TRY(stmt.bind(1, session_id));
  return TRY(stmt.step());
}

// A failed insert: its text, and whether it failed only on another connection's lock.
struct InsertFailure {
  std::string text;
  bool locked = false;
};

InsertFailure failure(std::string_view step, const db::DbError& error) {
  return {std::string(step) + error.text(), error.code == SQLITE_BUSY};
}

std::expected<std::optional<MeetingJobSnapshot>, InsertFailure> try_insert(db::Connection& conn,
                                                                           const JobClaims& claims,
                                                                           const MeetingJobRecord& r) {
  // Immediate: the write lock is taken here, within the busy time-out, so no other connection can
  // commit between the look below and the insert (which would fail a deferred transaction at once).
  auto tx = db::Transaction::begin(conn, db::TransactionKind::Immediate);
  if (!tx) return std::unexpected(failure("Failed to open meeting_jobs transaction: ", tx.error()));

  // A failed look counts as absent: the insert then fails on the key if the job exists after all.
  if (job_exists(conn, r.session_id).value_or(false)) {
    if (auto rolled = tx->rollback(); !rolled) {
      return std::unexpected(failure("Failed to roll back meeting_jobs no-op: ", rolled.error()));
    }
    return std::optional<MeetingJobSnapshot>{};
  }

  auto inserted = conn.execute(
      "INSERT INTO meeting_jobs (session_id, state, created_at, updated_at, step_error, attempt_count, "
      "next_retry_at, note_id, workspace_id, title, mic_path, system_path, stereo_path, "
      "realtime_transcript_json, "
      "transcription_request_json, transcription_id, upload_idempotency_key, update_idempotency_key, origin) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)",
      r.session_id, r.state.as_db_str(), r.created_at, r.updated_at, r.step_error, r.attempt_count,
      r.next_retry_at, r.note_id, r.workspace_id, r.title, r.mic_path, r.system_path, r.stereo_path,
      r.realtime_transcript_json, r.transcription_request_json, r.transcription_id, r.upload_idempotency_key,
      r.update_idempotency_key, r.origin);
  if (!inserted) return std::unexpected(failure("Failed to insert meeting_job: ", inserted.error()));

  // Read inside the transaction; the statement is finished before COMMIT.
  auto snapshot = query_snapshot(conn, claims, r.session_id);
  if (!snapshot) return std::unexpected(failure("Failed to read inserted meeting_job: ", snapshot.error()));
  if (!*snapshot)
    return std::unexpected(failure("Failed to read inserted meeting_job: ", db::no_rows_error()));

  if (auto committed = tx->commit(); !committed) {
    return std::unexpected(failure("Failed to commit meeting_job insert: ", committed.error()));
  }
  return std::move(*snapshot);
}

}  // namespace

Result<std::optional<MeetingJobSnapshot>> JobStore::insert_job_if_absent(const MeetingJobRecord& r) const {
  auto conn = TRY(open_connection());
  const auto give_up = std::chrono::steady_clock::now() + kInsertLockWait;
  for (;;) {
    auto inserted = try_insert(conn, claims_, r);
    if (inserted) return std::move(*inserted);
    if (!inserted.error().locked || std::chrono::steady_clock::now() >= give_up) {
      return std::unexpected(std::move(inserted.error().text));
    }
    detail::log(detail::LogLevel::Warn,
                "[meeting-jobs] Another connection holds the database for the job of " + r.session_id +
                    "; waiting on: " + inserted.error().text);
  }
}

Result<std::optional<MeetingJobSnapshot>> JobStore::mark_deleted(const std::string& session_id) const {
  auto conn = TRY(open_connection());
  // A look that fails is an error, not an absent job: answering "nothing to delete" would tell
  // the user the meeting is gone while its row and audio stay.
  auto exists = job_exists(conn, session_id);
  if (!exists) return std::unexpected("Failed to look up meeting_job for deletion: " + exists.error().text());
  if (!*exists) return std::optional<MeetingJobSnapshot>{};
  auto changed = conn.execute(
      "UPDATE meeting_jobs SET state = ?1, step_error = NULL, next_retry_at = NULL, updated_at = ?2 "
      "WHERE session_id = ?3",
      "deleted", now_ms(), session_id);
  if (!changed) return std::unexpected("Failed to mark meeting_job deleted: " + changed.error().text());
  return std::optional<MeetingJobSnapshot>(TRY(read_snapshot(conn, session_id)));
}

namespace {

struct RetryRow {
  std::string state;
  std::optional<std::string> workspace;
  // The meeting transcription exists or a microphone or system upload token was journalled.
  bool started = false;
};

db::DbResult<std::optional<RetryRow>> read_retry_row(db::Connection& conn, const std::string& session_id) {
  auto stmt = TRY(conn.prepare(
      "SELECT state, workspace_id, (transcription_id IS NOT NULL OR mic_upload_token IS NOT NULL OR "
      "system_upload_token IS NOT NULL) FROM meeting_jobs WHERE session_id = ?1"));
  TRY(stmt.bind(1, session_id));
  if (!TRY(stmt.step())) return std::optional<RetryRow>{};
  RetryRow row;
  row.state = TRY(stmt.text(0));
  row.workspace = TRY(stmt.opt_text(1));
  row.started = TRY(stmt.int64(2)) != 0;
  return std::optional<RetryRow>(std::move(row));
}

}  // namespace

Result<std::optional<MeetingJobSnapshot>> JobStore::retry_job(
    const std::string& session_id, const std::optional<std::string>& current_workspace_id) {
  auto claim = try_claim_job(session_id);
  if (!claim) return std::unexpected(kJobBusyText);

  auto conn = TRY(open_connection());
  auto tx = db::Transaction::begin(conn, db::TransactionKind::Immediate);
  if (!tx) return std::unexpected("Failed to begin meeting retry: " + tx.error().text());

  auto read = read_retry_row(conn, session_id);
  if (!read) return std::unexpected("Failed to read meeting job for retry: " + read.error().text());
  if (!*read) return std::optional<MeetingJobSnapshot>{};
  const RetryRow& row = **read;

  const MeetingJobState state = MeetingJobState::from_db_str(row.state);
  using Kind = MeetingJobState::Kind;
  if (state.kind() == Kind::Complete || state.kind() == Kind::Deleted) {
    (void)tx->rollback();
    claim->release();
    return std::optional<MeetingJobSnapshot>(TRY(read_snapshot(conn, session_id)));
  }

  const std::optional<std::string> stored = is_usable_text(row.workspace) ? row.workspace : std::nullopt;
  std::optional<std::string> target;
  if (is_usable_text(current_workspace_id)) {
    target = current_workspace_id;
    if (stored != current_workspace_id) {
      // Moving to another workspace: uploads or a transcription made for the old one cannot follow.
      if (row.started) return std::unexpected(kRetryStartedElsewhereText);
      if (auto cleared =
              conn.execute("UPDATE meeting_jobs SET note_id = NULL WHERE session_id = ?1", session_id);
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
        written = conn.execute(kRevive, "persisted", target, now, session_id, "waiting_workspace");
        error_prefix = "Failed to un-block waiting_workspace job: ";
      }
      break;
    case Kind::WaitingAuth:
      written = conn.execute(kRevive, "persisted", target, now, session_id, "waiting_auth");
      error_prefix = "Failed to un-park meeting_job for retry: ";
      break;
    case Kind::Failed:
      written = conn.execute(kRevive, "persisted", target, now, session_id, "failed");
      error_prefix = "Failed to revive failed meeting_job: ";
      break;
    default:
      written = conn.execute(
          "UPDATE meeting_jobs SET workspace_id = ?1, step_error = NULL, next_retry_at = NULL, attempt_count "
          "= 0, updated_at = ?2 WHERE session_id = ?3",
          target, now, session_id);
      error_prefix = "Failed to clear retry backoff for meeting_job: ";
      break;
  }
  if (!written) return std::unexpected(error_prefix + written.error().text());
  if (auto committed = tx->commit(); !committed) {
    return std::unexpected("Failed to commit meeting retry: " + committed.error().text());
  }
  // Released before the read, so the answer shows `processing` false unless someone else claimed
  // the job in between.
  claim->release();
  return std::optional<MeetingJobSnapshot>(TRY(read_snapshot(conn, session_id)));
}

}  // namespace zarn::meeting_jobs
