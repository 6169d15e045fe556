#include "meeting_jobs/cas.hpp"

#include "base/db/db.hpp"
#include "meeting_jobs/clock.hpp"
#include "meeting_jobs/text.hpp"

namespace zarn::meeting_jobs {

namespace {

std::optional<std::string> refuse_terminal(const MeetingJobState& expected) {
  if (!expected.is_terminal()) return std::nullopt;
  return "CAS expected state must not be terminal (got " + expected.as_db_str() + ")";
}

// Opens, runs one guarded UPDATE (bound with `args`, which the caller built from `now`) and reads
// the row back when exactly one row changed.
template <typename Bind>
CasResult run_cas(const std::filesystem::path& app_data_dir, const std::string& session_id,
                  const MeetingJobState& expected, const char* error_prefix, const char* sql, Bind&& bind) {
  if (auto refused = refuse_terminal(expected)) return std::unexpected(*refused);
  auto conn = db::open_connection(app_data_dir);
  if (!conn) return std::unexpected(conn.error());
  const std::int64_t now = now_ms();
  auto changed = bind(*conn, now, expected.as_db_str(), sql);
  if (!changed) return std::unexpected(error_prefix + changed.error().text());
  if (*changed != 1) return TransitionOutcome::conflict();
  auto snapshot = read_snapshot(*conn, session_id);
  if (!snapshot) return std::unexpected(snapshot.error());
  return TransitionOutcome::applied(std::move(*snapshot));
}

constexpr const char* kTransitionSql =
    "UPDATE meeting_jobs SET state = ?1, step_error = NULL, next_retry_at = NULL, updated_at = ?2 "
    "WHERE session_id = ?3 AND state = ?4";

CasResult transition_to(const std::filesystem::path& dir, const std::string& session_id,
                        const MeetingJobState& expected, const std::string& next_text,
                        const char* error_prefix) {
  return run_cas(dir, session_id, expected, error_prefix, kTransitionSql,
                 [&](db::Connection& c, std::int64_t now, const std::string& exp, const char* sql) {
                   return c.execute(sql, next_text, now, session_id, exp);
                 });
}

}  // namespace

bool is_usable_text(const std::optional<std::string>& text) { return text && has_non_whitespace(*text); }

CasResult transition_state_cas(const std::filesystem::path& app_data_dir, const std::string& session_id,
                               const MeetingJobState& expected, const MeetingJobState& next) {
  if (auto refused = refuse_terminal(expected)) return std::unexpected(*refused);
  if (expected == next)
    return std::unexpected("CAS self-transition is forbidden (state " + next.as_db_str() + ")");
  return transition_to(app_data_dir, session_id, expected, next.as_db_str(),
                       "Failed to transition meeting_job state: ");
}

CasResult mark_complete_cas(const std::filesystem::path& app_data_dir, const std::string& session_id,
                            const MeetingJobState& expected) {
  return transition_to(app_data_dir, session_id, expected, "complete",
                       "Failed to mark meeting_job complete: ");
}

CasResult mark_failed_cas(const std::filesystem::path& app_data_dir, const std::string& session_id,
                          const MeetingJobState& expected, const std::string& step_error) {
  return run_cas(app_data_dir, session_id, expected, "Failed to mark meeting_job failed: ",
                 "UPDATE meeting_jobs SET state = ?1, step_error = ?2, next_retry_at = NULL, updated_at = ?3 "
                 "WHERE session_id = ?4 AND state = ?5",
                 [&](db::Connection& c, std::int64_t now, const std::string& exp, const char* sql) {
                   return c.execute(sql, "failed", step_error, now, session_id, exp);
                 });
}

CasResult park_waiting_auth_cas(const std::filesystem::path& app_data_dir, const std::string& session_id,
                                const MeetingJobState& expected, const std::string& step_error,
                                std::int64_t delay_ms) {
  return run_cas(app_data_dir, session_id, expected, "Failed to park meeting_job in waiting_auth: ",
                 "UPDATE meeting_jobs SET state = ?1, step_error = ?2, next_retry_at = ?3, updated_at = ?4 "
                 "WHERE session_id = ?5 AND state = ?6",
                 [&](db::Connection& c, std::int64_t now, const std::string& exp, const char* sql) {
                   const std::int64_t retry_at = now + (delay_ms < 0 ? 0 : delay_ms);
                   return c.execute(sql, "waiting_auth", step_error, retry_at, now, session_id, exp);
                 });
}

CasResult set_upload_intents_cas(const std::filesystem::path& app_data_dir, const std::string& session_id,
                                 const MeetingJobState& expected, const UploadIntents& i) {
  return run_cas(
      app_data_dir, session_id, expected, "Failed to journal upload intents: ",
      "UPDATE meeting_jobs SET mic_blob_url = ?1, mic_upload_token = ?2, system_blob_url = ?3, "
      "system_upload_token = ?4, mic_put_url = ?5, mic_put_headers = ?6, system_put_url = ?7, "
      "system_put_headers = ?8, stereo_blob_url = ?9, stereo_upload_token = ?10, stereo_put_url = ?11, "
      "stereo_put_headers = ?12, updated_at = ?13 WHERE session_id = ?14 AND state = ?15",
      [&](db::Connection& c, std::int64_t now, const std::string& exp, const char* sql) {
        return c.execute(sql, i.mic_blob_url, i.mic_upload_token, i.system_blob_url, i.system_upload_token,
                         i.mic_put_url, i.mic_put_headers, i.system_put_url, i.system_put_headers,
                         i.stereo_blob_url, i.stereo_upload_token, i.stereo_put_url, i.stereo_put_headers,
                         now, session_id, exp);
      });
}

CasResult clear_stereo_intent_cas(const std::filesystem::path& app_data_dir, const std::string& session_id,
                                  const MeetingJobState& expected) {
  return run_cas(
      app_data_dir, session_id, expected, "Failed to clear stereo upload intent: ",
      "UPDATE meeting_jobs SET stereo_blob_url = NULL, stereo_upload_token = NULL, stereo_put_url = NULL, "
      "stereo_put_headers = NULL, updated_at = ?1 WHERE session_id = ?2 AND state = ?3",
      [&](db::Connection& c, std::int64_t now, const std::string& exp, const char* sql) {
        return c.execute(sql, now, session_id, exp);
      });
}

CasResult clear_upload_intents_cas(const std::filesystem::path& app_data_dir, const std::string& session_id,
                                   const MeetingJobState& expected) {
  return run_cas(
      app_data_dir, session_id, expected, "Failed to clear upload intents: ",
      "UPDATE meeting_jobs SET mic_blob_url = NULL, mic_upload_token = NULL, system_blob_url = NULL, "
      "system_upload_token = NULL, mic_put_url = NULL, mic_put_headers = NULL, system_put_url = NULL, "
      "system_put_headers = NULL, stereo_blob_url = NULL, stereo_upload_token = NULL, "
      "stereo_put_url = NULL, stereo_put_headers = NULL, updated_at = ?1 "
      "WHERE session_id = ?2 AND state = ?3",
      [&](db::Connection& c, std::int64_t now, const std::string& exp, const char* sql) {
        return c.execute(sql, now, session_id, exp);
      });
}

CasResult set_transcription_and_note_id_cas(const std::filesystem::path& app_data_dir,
                                            const std::string& session_id, const MeetingJobState& expected,
                                            const std::string& transcription_id,
                                            const std::optional<std::string>& note_id) {
  // A note chosen earlier is never replaced; a blank given note counts as none.
  const std::optional<std::string> bound_note = is_usable_text(note_id) ? note_id : std::nullopt;
  return run_cas(app_data_dir, session_id, expected, "Failed to persist transcription/note ids: ",
                 "UPDATE meeting_jobs SET transcription_id = ?1, note_id = CASE WHEN ?2 IS NOT NULL AND "
                 "(note_id IS NULL OR TRIM(note_id) = '') THEN ?2 ELSE note_id END, updated_at = ?3 "
                 "WHERE session_id = ?4 AND state = ?5",
                 [&](db::Connection& c, std::int64_t now, const std::string& exp, const char* sql) {
                   return c.execute(sql, transcription_id, bound_note, now, session_id, exp);
                 });
}

CasResult set_transcription_result_json_cas(const std::filesystem::path& app_data_dir,
                                            const std::string& session_id, const MeetingJobState& expected,
                                            const std::string& result_json) {
  return run_cas(app_data_dir, session_id, expected, "Failed to journal transcription result: ",
                 "UPDATE meeting_jobs SET transcription_result_json = ?1, updated_at = ?2 "
                 "WHERE session_id = ?3 AND state = ?4",
                 [&](db::Connection& c, std::int64_t now, const std::string& exp, const char* sql) {
                   return c.execute(sql, result_json, now, session_id, exp);
                 });
}

CasResult record_step_failure_cas(const std::filesystem::path& app_data_dir, const std::string& session_id,
                                  const MeetingJobState& expected, const std::string& step_error) {
  if (auto refused = refuse_terminal(expected)) return std::unexpected(*refused);
  auto conn = db::open_connection(app_data_dir);
  if (!conn) return std::unexpected(conn.error());
  const std::int64_t now = now_ms();
  const std::string expected_text = expected.as_db_str();
  const auto failure = [](const db::DbError& e) {
    return std::unexpected("Failed to record meeting_job failure: " + e.text());
  };

  // The count is read and written under one write lock, so two writers cannot both count from the
  // same value, and a database error while reading it is reported, not taken for a conflict.
  auto tx = db::Transaction::begin(*conn, db::TransactionKind::Immediate);
  if (!tx) return failure(tx.error());
  std::int64_t count = 0;
  {
    auto stmt = conn->prepare("SELECT attempt_count FROM meeting_jobs WHERE session_id = ?1 AND state = ?2");
    if (!stmt) return failure(stmt.error());
    if (auto bound = stmt->bind_all(session_id, expected_text); !bound) return failure(bound.error());
    auto row = stmt->step();
    if (!row) return failure(row.error());
    if (!*row) return TransitionOutcome::conflict();
    auto value = stmt->int64(0);
    if (!value) return failure(value.error());
    count = *value;
  }
  const std::int64_t n = count + 1;
  db::DbResult<std::int64_t> changed;
  if (n >= kMaxStepFailures) {
    changed = conn->execute(
        "UPDATE meeting_jobs SET state = ?1, attempt_count = ?2, step_error = ?3, next_retry_at = NULL, "
        "updated_at = ?4 WHERE session_id = ?5 AND state = ?6",
        "failed", n, step_error, now, session_id, expected_text);
    if (!changed) return std::unexpected("Failed to mark meeting_job failed: " + changed.error().text());
  } else {
    const std::int64_t shift = n < 0 ? 0 : n;
    const std::int64_t delay = kFailureBackoffBaseMs << shift;
    changed = conn->execute(
        "UPDATE meeting_jobs SET attempt_count = ?1, step_error = ?2, next_retry_at = ?3, updated_at = ?4 "
        "WHERE session_id = ?5 AND state = ?6",
        n, step_error, now + delay, now, session_id, expected_text);
    if (!changed) return failure(changed.error());
  }
  if (*changed != 1) return TransitionOutcome::conflict();
  if (auto committed = tx->commit(); !committed) return failure(committed.error());
  auto snapshot = read_snapshot(*conn, session_id);
  if (!snapshot) return std::unexpected(snapshot.error());
  return TransitionOutcome::applied(std::move(*snapshot));
}

std::expected<std::int64_t, std::string> assign_workspace_to_waiting_jobs(
    const std::filesystem::path& app_data_dir, const std::string& workspace_id) {
  if (!is_usable_text(workspace_id)) return 0;
  auto conn = db::open_connection(app_data_dir);
  if (!conn) return std::unexpected(conn.error());
  auto changed = conn->execute(
      "UPDATE meeting_jobs SET state = ?1, workspace_id = ?2, step_error = NULL, next_retry_at = NULL, "
      "updated_at = ?3 WHERE state = ?4 AND (workspace_id IS NULL OR TRIM(workspace_id) = '')",
      "persisted", workspace_id, now_ms(), "waiting_workspace");
  if (!changed)
    return std::unexpected("Failed to assign workspace to waiting jobs: " + changed.error().text());
  return *changed;
}

}  // namespace zarn::meeting_jobs
