/*
 * Changes a job row on condition that it is still in the state the caller last saw. The expected
 * state is part of the UPDATE's WHERE clause, so a row that another writer has moved on is not
 * matched and the caller gets a conflict instead of an overwrite. Most methods pass their
 * statement to run_cas, which does the common work around it; record_step_failure_cas runs its own
 * transaction because it must read a count before writing it. The last two methods take no
 * expected state from the caller and fix the permitted states in their SQL.
 */
#include "meeting_jobs/cas.hpp"

#include <limits>

#include "base/db/db.hpp"
#include "base/text/white_space.hpp"
#include "meeting_jobs/store.hpp"

namespace zarn::meeting_jobs {

namespace {

// The guard compares states: an expected state given as text is the named state it spells.
Result<void> refuse_terminal(const MeetingJobState& expected) {
  // A finished job stays finished: since a terminal state cannot be named as the starting point,
  // no compare-and-set method here can lead out of one.
  if (!expected.is_terminal()) return {};
  return std::unexpected("CAS expected state must not be terminal (got " + expected.as_db_str() + ")");
}

// Entering a new state drops the old error and retry time, so the back-off of the previous step
// does not hold up the next one. attempt_count is left alone, which means failures add up across
// states.
constexpr const char* kTransitionSql =
    "UPDATE meeting_jobs SET state = ?1, step_error = NULL, next_retry_at = NULL, updated_at = ?2 "
    "WHERE session_id = ?3 AND state = ?4";

// One more failure; the count stays at its largest value instead of wrapping to a negative one,
// which would back off for ever instead of giving up.
std::int64_t counted(std::int64_t count) {
  return count == std::numeric_limits<std::int64_t>::max() ? count : count + 1;
}

}  // namespace

bool is_usable_text(const std::optional<std::string>& s) { return s && !text::is_blank(*s); }

// Runs `write` between the checks and the read-back. `write` gets the connection, the current time
// and the expected state's text, must use that text in its WHERE clause, and returns the number of
// rows changed. Without that guard the conflict check below would mean nothing. The error prefix
// is put on failures of the write alone; errors from opening the connection or reading the
// snapshot keep their own text.
template <typename Write>
CasResult JobStore::run_cas(const std::string& session_id, const MeetingJobState& expected,
                            const char* error_prefix, Write&& write) const {
  TRY(refuse_terminal(expected));
  auto conn = TRY(open_connection());
  auto changed = write(conn, now_ms(), expected.as_db_str());
  if (!changed) return std::unexpected(error_prefix + changed.error().text());
  // No row matched: the job has left the expected state or there is no such session. The two cases
  // are not told apart.
  if (*changed != 1) return TransitionOutcome::conflict();
  // Read after the update, so the caller sees the row with the new values and need not fetch it
  // again.
  return TransitionOutcome::applied(TRY(read_snapshot(conn, session_id)));
}

CasResult JobStore::transition_state_cas(const std::string& session_id, const MeetingJobState& expected,
                                         const MeetingJobState& next) const {
  // run_cas repeats this check, but doing it first gives a terminal state its own message even
  // when `next` equals it.
  TRY(refuse_terminal(expected));
  // Such an update would match the row and count as applied, and on the way it would erase
  // step_error and next_retry_at although the job made no progress.
  if (expected == next)
    return std::unexpected("CAS self-transition is forbidden (state " + next.as_db_str() + ")");
  return run_cas(session_id, expected, "Failed to transition meeting_job state: ",
                 [&](db::Connection& c, std::int64_t now, const std::string& exp) {
                   return c.execute(kTransitionSql, next.as_db_str(), now, session_id, exp);
                 });
}

// Shares the transition statement, so completing a job also clears the error and retry time left
// by an earlier failed attempt.
CasResult JobStore::mark_complete_cas(const std::string& session_id, const MeetingJobState& expected) const {
  return run_cas(session_id, expected, "Failed to mark meeting_job complete: ",
                 [&](db::Connection& c, std::int64_t now, const std::string& exp) {
                   return c.execute(kTransitionSql, "complete", now, session_id, exp);
                 });
}

// Fails the job at once, whatever its failure count, and leaves attempt_count as it was. The
// reason is kept in step_error, and the retry time is cleared because nothing is left to retry.
CasResult JobStore::mark_failed_cas(const std::string& session_id, const MeetingJobState& expected,
                                    const std::string& step_error) const {
  return run_cas(session_id, expected, "Failed to mark meeting_job failed: ",
                 [&](db::Connection& c, std::int64_t now, const std::string& exp) {
                   return c.execute(
                       "UPDATE meeting_jobs SET state = ?1, step_error = ?2, next_retry_at = NULL, "
                       "updated_at = ?3 WHERE session_id = ?4 AND state = ?5",
                       "failed", step_error, now, session_id, exp);
                 });
}

CasResult JobStore::park_waiting_auth_cas(const std::string& session_id, const MeetingJobState& expected,
                                          const std::string& step_error, std::int64_t delay_ms) const {
  return run_cas(session_id, expected, "Failed to park meeting_job in waiting_auth: ",
                 [&](db::Connection& c, std::int64_t now, const std::string& exp) {
                   // A negative delay counts as 0, so the retry time does not fall before `now`.
                   // Parking leaves attempt_count alone, so waiting does not use up the attempts
                   // that record_step_failure_cas counts.
                   const std::int64_t retry_at = now + (delay_ms < 0 ? 0 : delay_ms);
                   return c.execute(
                       "UPDATE meeting_jobs SET state = ?1, step_error = ?2, next_retry_at = ?3, "
                       "updated_at = ?4 WHERE session_id = ?5 AND state = ?6",
                       "waiting_auth", step_error, retry_at, now, session_id, exp);
                 });
}

// Replaces the whole journal in one statement, so a reader does not find a mix of old and new
// intents. The state stays the same, which lets the caller go on with the same expected state
// afterwards.
CasResult JobStore::set_upload_intents_cas(const std::string& session_id, const MeetingJobState& expected,
                                           const UploadIntents& i) const {
  return run_cas(
      session_id, expected,
      "Failed to journal upload intents: ", [&](db::Connection& c, std::int64_t now, const std::string& exp) {
        // The arguments must follow the numbers in the SQL, which do not group by track: the
        // system blob URL is ?3, ahead of the microphone PUT URL at ?5. A mix-up would compile and
        // store a value in the wrong column.
        return c.execute(
            "UPDATE meeting_jobs SET mic_blob_url = ?1, mic_upload_token = ?2, system_blob_url = ?3, "
            "system_upload_token = ?4, mic_put_url = ?5, mic_put_headers = ?6, system_put_url = ?7, "
            "system_put_headers = ?8, stereo_blob_url = ?9, stereo_upload_token = ?10, stereo_put_url = ?11, "
            "stereo_put_headers = ?12, updated_at = ?13 WHERE session_id = ?14 AND state = ?15",
            i.mic_blob_url, i.mic_upload_token, i.system_blob_url, i.system_upload_token, i.mic_put_url,
            i.mic_put_headers, i.system_put_url, i.system_put_headers, i.stereo_blob_url,
            i.stereo_upload_token, i.stereo_put_url, i.stereo_put_headers, now, session_id, exp);
      });
}

// Leaves the microphone and system columns in place, so journaled_intents still finds a complete
// pair, now without stereo.
CasResult JobStore::clear_stereo_intent_cas(const std::string& session_id,
                                            const MeetingJobState& expected) const {
  return run_cas(session_id, expected, "Failed to clear stereo upload intent: ",
                 [&](db::Connection& c, std::int64_t now, const std::string& exp) {
                   return c.execute(
                       "UPDATE meeting_jobs SET stereo_blob_url = NULL, stereo_upload_token = NULL, "
                       "stereo_put_url = NULL, "
                       "stereo_put_headers = NULL, updated_at = ?1 WHERE session_id = ?2 AND state = ?3",
                       now, session_id, exp);
                 });
}

// Empties all twelve columns, after which journaled_intents reports no journal for the row. State,
// error and retry time are not touched.
CasResult JobStore::clear_upload_intents_cas(const std::string& session_id,
                                             const MeetingJobState& expected) const {
  return run_cas(
      session_id, expected,
      "Failed to clear upload intents: ", [&](db::Connection& c, std::int64_t now, const std::string& exp) {
        return c.execute(
            "UPDATE meeting_jobs SET mic_blob_url = NULL, mic_upload_token = NULL, system_blob_url = NULL, "
            "system_upload_token = NULL, mic_put_url = NULL, mic_put_headers = NULL, system_put_url = NULL, "
            "system_put_headers = NULL, stereo_blob_url = NULL, stereo_upload_token = NULL, "
            "stereo_put_url = NULL, stereo_put_headers = NULL, updated_at = ?1 "
            "WHERE session_id = ?2 AND state = ?3",
            now, session_id, exp);
      });
}

CasResult JobStore::set_transcription_and_note_id_cas(const std::string& session_id,
                                                      const MeetingJobState& expected,
                                                      const std::string& transcription_id,
                                                      const std::optional<std::string>& note_id) const {
  // A note chosen earlier is never replaced; a blank given note counts as none.
  const std::optional<std::string> bound_note = is_usable_text(note_id) ? note_id : std::nullopt;
  return run_cas(
      session_id, expected, "Failed to persist transcription/note ids: ",
      [&](db::Connection& c, std::int64_t now, const std::string& exp) {
        // The transcription id is overwritten on each call, the note id only while the row has
        // none. A row without a note takes "n1"; a later call with "n2" leaves "n1" in place, and
        // a call without a note changes nothing there.
        return c.execute(
            "UPDATE meeting_jobs SET transcription_id = ?1, note_id = CASE WHEN ?2 IS NOT NULL AND "
            "(note_id IS NULL OR TRIM(note_id) = '') THEN ?2 ELSE note_id END, updated_at = ?3 "
            "WHERE session_id = ?4 AND state = ?5",
            transcription_id, bound_note, now, session_id, exp);
      });
}

// Stores the text as given, without checking that it is JSON, over any earlier result. The state
// does not move, so the next transition is a separate call.
CasResult JobStore::set_transcription_result_json_cas(const std::string& session_id,
                                                      const MeetingJobState& expected,
                                                      const std::string& result_json) const {
  return run_cas(session_id, expected, "Failed to journal transcription result: ",
                 [&](db::Connection& c, std::int64_t now, const std::string& exp) {
                   return c.execute(
                       "UPDATE meeting_jobs SET transcription_result_json = ?1, updated_at = ?2 "
                       "WHERE session_id = ?3 AND state = ?4",
                       result_json, now, session_id, exp);
                 });
}

// Counts one failure of the current step and then either schedules a retry in the same state or,
// at the limit, fails the job. Reading, deciding and writing happen in one transaction, which is
// why run_cas does not fit here.
CasResult JobStore::record_step_failure_cas(const std::string& session_id, const MeetingJobState& expected,
                                            const std::string& step_error) const {
  TRY(refuse_terminal(expected));
  auto conn = TRY(open_connection());
  const std::int64_t now = now_ms();
  const std::string expected_text = expected.as_db_str();
  const auto failure = [](const db::DbError& e) {
    return std::unexpected("Failed to record meeting_job failure: " + e.text());
  };

  // The count is read and written under one write lock, so two writers cannot both count from the
  // same value, and a database error while reading it is reported, not taken for a conflict.
  auto tx = db::Transaction::begin(conn, db::TransactionKind::Immediate);
  if (!tx) return failure(tx.error());
  // The result has two layers: an error means the read failed, an empty optional means no row is
  // in the expected state. TRY returns from the lambda, not from the method, so the caller below
  // can add its own prefix. The statement also ends with the lambda, before the update and the
  // commit run.
  const auto read_count = [&]() -> db::DbResult<std::optional<std::int64_t>> {
    auto stmt =
        TRY(conn.prepare("SELECT attempt_count FROM meeting_jobs WHERE session_id = ?1 AND state = ?2"));
    TRY(stmt.bind_all(session_id, expected_text));
    if (!TRY(stmt.step())) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>(TRY(stmt.int64(0)));
  };
  auto count = read_count();
  if (!count) return failure(count.error());
  // Returns without committing; nothing has been written yet.
  if (!*count) return TransitionOutcome::conflict();

  const std::int64_t n = counted(**count);
  db::DbResult<std::int64_t> changed;
  // The new count, the failed state and the cleared retry time go into one update, so the row does
  // not show a spent count while still waiting for a retry.
  if (n >= kMaxStepFailures) {
    changed = conn.execute(
        "UPDATE meeting_jobs SET state = ?1, attempt_count = ?2, step_error = ?3, next_retry_at = NULL, "
        "updated_at = ?4 WHERE session_id = ?5 AND state = ?6",
        "failed", n, step_error, now, session_id, expected_text);
    if (!changed) return std::unexpected("Failed to mark meeting_job failed: " + changed.error().text());
  } else {
    // Below the limit n is at most 2; a negative imported count backs off as if it were 0.
    const std::int64_t shift = n < 0 ? 0 : n;
    // The wait doubles with each failure: the first (n = 1) waits twice the base and the second (n
    // = 2) four times. An imported count of -5 gives n = -4, which is stored as such but waits
    // just the base.
    const std::int64_t delay = kFailureBackoffBaseMs << shift;
    changed = conn.execute(
        "UPDATE meeting_jobs SET attempt_count = ?1, step_error = ?2, next_retry_at = ?3, updated_at = ?4 "
        "WHERE session_id = ?5 AND state = ?6",
        n, step_error, now + delay, now, session_id, expected_text);
    if (!changed) return failure(changed.error());
  }
  if (*changed != 1) return TransitionOutcome::conflict();
  // Until this succeeds the failure is not recorded, so a commit error is reported as a failure to
  // record.
  if (auto committed = tx->commit(); !committed) return failure(committed.error());
  // The commit is already done here, so an error from this read does not mean the failure went
  // uncounted.
  return TransitionOutcome::applied(TRY(read_snapshot(conn, session_id)));
}

Result<std::int64_t> JobStore::assign_workspace_to_waiting_jobs(const std::string& workspace_id,
                                                                const std::string& owner_identity) const {
  // A blank workspace would leave the jobs as unassigned as before, and a blank owner identifies
  // nobody. Both report zero jobs without opening the database.
  if (!is_usable_text(workspace_id) || !is_usable_text(owner_identity)) return 0;
  auto conn = TRY(open_connection());
  // May move several jobs at once. json_extract raises an error on malformed JSON, and one bad row
  // would then fail the whole update; the CASE yields NULL for such a row instead, which equals no
  // owner, so the row is skipped. Jobs that already have a workspace are left alone.
  auto changed = conn.execute(
      "UPDATE meeting_jobs SET state = ?1, workspace_id = ?2, step_error = NULL, next_retry_at = NULL, "
      "updated_at = ?3 WHERE state = ?4 AND (workspace_id IS NULL OR TRIM(workspace_id) = '') AND "
      "CASE WHEN json_valid(transcription_request_json) "
      "THEN json_extract(transcription_request_json, '$.ownerIdentity') END = ?5",
      "persisted", workspace_id, now_ms(), "waiting_workspace", owner_identity);
  if (!changed)
    return std::unexpected("Failed to assign workspace to waiting jobs: " + changed.error().text());
  return *changed;
}

// Pushes back the retry time in whatever unfinished state the job is, so no expected state is
// needed. Error text, failure count and updated_at stay as they are. The delay is added as given,
// without the lower bound that park_waiting_auth_cas applies.
Result<bool> JobStore::defer_errored_job(const std::string& session_id, std::int64_t delay_ms) const {
  auto conn = TRY(open_connection());
  auto changed = conn.execute(
      "UPDATE meeting_jobs SET next_retry_at = ?1 WHERE session_id = ?2 "
      "AND state NOT IN ('complete', 'failed', 'deleted')",
      now_ms() + delay_ms, session_id);
  if (!changed) return std::unexpected("Failed to defer errored job: " + changed.error().text());
  // False means that the session does not exist or its job is already complete, failed or deleted.
  return *changed > 0;
}

}  // namespace zarn::meeting_jobs
