#pragma once

// The meeting job store: the table `meeting_jobs` of "zarn.db" and every operation on it, the
// in-process claims on jobs, and the "meeting-job-changed" announcements. One store serves the
// process; the assembly builds it with the resolved folders, the clock and the event sink, and
// hands it to whoever works on jobs (the commands, background initialisation, the runner).
//
//   meeting_jobs::JobStore jobs{meeting_jobs::resolve_job_paths(), runtime::system_clock(), emitter};
//   auto snapshot = TRY(jobs.mark_deleted(session_id));
//
// Every database operation opens its own connection and closes it when it returns, so any thread
// may call it; all of them block, and asynchronous callers run them on the blocking pool. Failures
// are texts: a fixed text naming the failed step and the database's message.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/db/sqlite.hpp"
#include "base/result/result.hpp"
#include "meeting_jobs/cas.hpp"
#include "meeting_jobs/claims.hpp"
#include "meeting_jobs/events.hpp"
#include "meeting_jobs/records.hpp"
#include "meeting_jobs/snapshot.hpp"
#include "meeting_jobs/state.hpp"

namespace zarn::runtime {
class Clock;
}

namespace zarn::meeting_jobs {

// The folders the store works in, resolved once. A folder that could not be resolved keeps its
// error, which every operation needing it answers.
struct JobPaths {
  // The folder of "zarn.db" and "meeting-audio".
  Result<std::filesystem::path> app_data_dir;
  // The system temporary folder; its "zarn" folder is a containment root of audio export.
  Result<std::filesystem::path> temp_dir;
  // Where exported audio is saved.
  Result<std::filesystem::path> downloads_dir;
  // The temporary recording folder of meeting storage (encoded takes, "meeting-recovery"), set
  // by the composition root; a deleted job's files there and its recovery folder go with it.
  Result<std::filesystem::path> recording_dir = std::unexpected(std::string("No recording folder"));
};

// The three folders from the paths resolver; an unresolved data folder reads
// "Failed to resolve app data dir: " and the resolver's text.
JobPaths resolve_job_paths();

// Where a complete job's audio was.
struct CompletedJobAudio {
  std::string session_id;
  std::optional<std::string> mic_path;
  std::optional<std::string> system_path;
};

class JobStore {
 public:
  // `clock` gives every time stamp, back-off and list cut-off and must outlive the store;
  // `events` receives each announcement (an empty one sends nothing).
  JobStore(JobPaths paths, const runtime::Clock& clock, EventEmitter events);
  JobStore(const JobStore&) = delete;
  JobStore& operator=(const JobStore&) = delete;

  const JobPaths& paths() const { return paths_; }
  // Wall-clock milliseconds since the Unix epoch; 0 when the clock reads before 1970.
  std::int64_t now_ms() const;
  // "zarn.db" in the data folder, opened as every user of the file opens it.
  Result<db::Connection> open_connection() const;

  // ---- claims and announcements ----
  std::optional<ActiveJobGuard> try_claim_job(const std::string& session_id);
  bool is_job_claimed(const std::string& session_id) const;
  // Announces the snapshot as "meeting-job-changed"; a failed send is logged, not returned.
  void emit_job_changed(const MeetingJobSnapshot& snapshot) const;
  // Re-announces every unfinished job once per start so the front end learns of it.
  void resume_scan() const;

  // ---- reads ----
  // The snapshot of one row on a connection the caller holds; a missing row is an error here.
  Result<MeetingJobSnapshot> read_snapshot(db::Connection& conn, const std::string& session_id) const;
  Result<std::optional<MeetingJobSnapshot>> get_job(const std::string& session_id) const;
  // Every non-terminal job and every terminal one changed in the last seven days, newest first.
  Result<std::vector<MeetingJobSnapshot>> list_jobs() const;
  // Up to `limit` jobs the runner may work on at `now`, oldest first.
  Result<std::vector<std::string>> actionable_session_ids(std::int64_t now, std::size_t limit) const;
  // Audio paths any job (terminal ones included) still names.
  Result<std::vector<std::string>> referenced_audio_paths() const;
  Result<std::optional<MeetingJobFull>> load_full_job(const std::string& session_id) const;
  // The audio paths of every complete job that still names one, so that a clean-up a process did
  // not live to finish can be done again.
  Result<std::vector<CompletedJobAudio>> completed_job_audio() const;

  // ---- compare-and-set writes of the runner ----
  // Each changes the row only while it is in `expected`, which must not be terminal; a row
  // elsewhere (or none) is a conflict, not an error.
  CasResult transition_state_cas(const std::string& session_id, const MeetingJobState& expected,
                                 const MeetingJobState& next) const;
  CasResult mark_complete_cas(const std::string& session_id, const MeetingJobState& expected) const;
  CasResult mark_failed_cas(const std::string& session_id, const MeetingJobState& expected,
                            const std::string& step_error) const;
  CasResult park_waiting_auth_cas(const std::string& session_id, const MeetingJobState& expected,
                                  const std::string& step_error, std::int64_t delay_ms) const;
  CasResult set_upload_intents_cas(const std::string& session_id, const MeetingJobState& expected,
                                   const UploadIntents& intents) const;
  CasResult clear_stereo_intent_cas(const std::string& session_id, const MeetingJobState& expected) const;
  CasResult clear_upload_intents_cas(const std::string& session_id, const MeetingJobState& expected) const;
  CasResult set_transcription_and_note_id_cas(const std::string& session_id, const MeetingJobState& expected,
                                              const std::string& transcription_id,
                                              const std::optional<std::string>& note_id) const;
  CasResult set_transcription_result_json_cas(const std::string& session_id, const MeetingJobState& expected,
                                              const std::string& result_json) const;
  // Counts one step failure: back-off of 120 s, then 240 s, then `failed` at the third. The count
  // saturates at its largest value, so a job imported with a huge count still gives up.
  CasResult record_step_failure_cas(const std::string& session_id, const MeetingJobState& expected,
                                    const std::string& step_error) const;
  // Moves every `waiting_workspace` job without a workspace whose recording belongs to
  // `owner_identity` to `persisted` in `workspace_id`; returns the number of rows changed. The
  // owner is read as the runner reads it: the request text's "ownerIdentity", untrimmed; a text
  // that is not JSON has none, so its job stays where it is.
  Result<std::int64_t> assign_workspace_to_waiting_jobs(const std::string& workspace_id,
                                                        const std::string& owner_identity) const;
  // Gives an unfinished job a retry time `delay_ms` from now after a pass ended it with an error,
  // so a job that keeps failing waits its turn behind newer meetings. Terminal or missing jobs
  // are left alone; returns whether a row changed.
  Result<bool> defer_errored_job(const std::string& session_id, std::int64_t delay_ms) const;

  // ---- creation, deletion, retry ----
  // Creates the job once; none when a job with that session exists (which is left unchanged).
  Result<std::optional<MeetingJobSnapshot>> insert_job_if_absent(const MeetingJobRecord& record) const;
  // Marks any job `deleted` (the row stays); none when there is no such job.
  Result<std::optional<MeetingJobSnapshot>> mark_deleted(const std::string& session_id) const;
  // The user's retry: revives a failed or parked job, clears back-off and failure count, and may
  // move the job to the workspace the user is in now. None when there is no such job.
  Result<std::optional<MeetingJobSnapshot>> retry_job(const std::string& session_id,
                                                      const std::optional<std::string>& current_workspace_id);
  // Points the session's job at audio moved to `mic`, `system` and `stereo` (its stereo path
  // stays when none is given). False when there is no such job or it names them already.
  Result<bool> repoint_job_audio(const std::string& session_id, const std::string& mic,
                                 const std::string& system, const std::optional<std::string>& stereo) const;
  // Removes the session folders of a deleted job's audio under "meeting-audio"; never fails and
  // logs its own problems.
  void delete_job_audio(const std::string& session_id, const std::optional<std::string>& mic_path,
                        const std::optional<std::string>& system_path) const;

  // Turns the rows of the front end's older `meeting_upload_queue` into jobs, once each; the
  // older table is only read. Returns the number of rows imported.
  Result<std::int64_t> import_renderer_queue() const;

 private:
  // Opens, runs one guarded UPDATE built by `write` and reads the row back when exactly one row
  // changed.
  template <typename Write>
  CasResult run_cas(const std::string& session_id, const MeetingJobState& expected, const char* error_prefix,
                    Write&& write) const;

  JobPaths paths_;
  const runtime::Clock& clock_;
  EventEmitter events_;
  JobClaims claims_;
};

}  // namespace zarn::meeting_jobs
