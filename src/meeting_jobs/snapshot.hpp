#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/db/sqlite.hpp"
#include "base/json/record.hpp"
#include "base/json/value.hpp"
#include "meeting_jobs/claims.hpp"

namespace zarn::meeting_jobs {

// The small view of a job the front end sees, in JSON member order. `processing` is no column: it
// tells whether the job was claimed in this process when the row was read.
struct MeetingJobSnapshot {
  std::string session_id;
  std::string state;
  std::optional<std::string> note_id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> title;
  std::optional<std::string> step_error;
  std::int64_t attempt_count = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> transcription_id;
  std::optional<std::string> mic_path;
  std::optional<std::string> system_path;
  std::optional<std::int64_t> next_retry_at;
  bool processing = false;

  friend bool operator==(const MeetingJobSnapshot&, const MeetingJobSnapshot&) = default;
};

// Documentation of the record for the front end's generated type bindings.
inline constexpr const char* kMeetingJobSnapshotDoc =
    "Serialisable subset of a meeting job, emitted to the front end as \"meeting-job-changed\" and returned "
    "by "
    "list_meeting_jobs and get_meeting_job. Kept small on purpose; the kebab-case event name pairs with this "
    "camelCase payload.";
inline constexpr const char* kMicPathDoc =
    "Persisted microphone audio, exposed so the recovery view can export the audio pair to Downloads.";
inline constexpr const char* kNextRetryAtDoc =
    "Epoch milliseconds at which a job parked in back-off becomes eligible again.";
inline constexpr const char* kProcessingDoc =
    "Not a database column: whether the runner works on this job right now, so the front end can show a "
    "retrying state instead of a dead failure while a retry pass runs.";

inline constexpr const char* kSnapshotColumns =
    "session_id, state, note_id, workspace_id, title, step_error, attempt_count, created_at, updated_at, "
    "transcription_id, mic_path, system_path, next_retry_at";

// All fourteen members in this order, absent values as null.
constexpr auto describe(json::Tag<MeetingJobSnapshot>) {
  using S = MeetingJobSnapshot;
  return json::record<S>(
             "MeetingJobSnapshot", json::field("sessionId", &S::session_id), json::field("state", &S::state),
             json::field("noteId", &S::note_id), json::field("workspaceId", &S::workspace_id),
             json::field("title", &S::title), json::field("stepError", &S::step_error),
             json::field("attemptCount", &S::attempt_count), json::field("createdAt", &S::created_at),
             json::field("updatedAt", &S::updated_at), json::field("transcriptionId", &S::transcription_id),
             json::field("micPath", &S::mic_path).doc(kMicPathDoc),
             json::field("systemPath", &S::system_path),
             json::field("nextRetryAt", &S::next_retry_at).doc(kNextRetryAtDoc),
             json::field("processing", &S::processing).doc(kProcessingDoc))
      .doc(kMeetingJobSnapshotDoc);
}

// Compact JSON.
std::string to_json(const MeetingJobSnapshot& snapshot);
std::string to_json(const std::vector<MeetingJobSnapshot>& snapshots);

// Decodes the current row of a kSnapshotColumns query; `processing` is the claim at this instant.
db::DbResult<MeetingJobSnapshot> snapshot_from_row(const db::Statement& row, const JobClaims& claims);

// The single-row snapshot query on a connection the caller holds; none when there is no row.
db::DbResult<std::optional<MeetingJobSnapshot>> query_snapshot(db::Connection& conn, const JobClaims& claims,
                                                               const std::string& session_id);

}  // namespace zarn::meeting_jobs
