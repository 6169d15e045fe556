/*
 * Sets up the job store and provides its shared services: folders, time, connections, claims and
 * announcements. Path errors are stored at start and surface when an operation needs the folder.
 * `resume_scan` ties the parts together by listing jobs and announcing the unfinished ones through
 * the emitter.
 */
#include "meeting_jobs/store.hpp"

#include <chrono>

#include "base/db/db.hpp"
#include "base/paths/paths.hpp"
#include "base/runtime/clock.hpp"
#include "meeting_jobs/log.hpp"

namespace zarn::meeting_jobs {

JobPaths resolve_job_paths() {
  JobPaths paths;
  paths.app_data_dir = paths::app_data_dir();
  // Only the data folder's error gets a prefix; the other two keep the resolver's result as it is.
  if (!paths.app_data_dir) {
    paths.app_data_dir = std::unexpected("Failed to resolve app data dir: " + paths.app_data_dir.error());
  }
  paths.temp_dir = paths::temp_dir();
  paths.downloads_dir = paths::downloads_dir();
  return paths;
}

JobStore::JobStore(JobPaths paths, const runtime::Clock& clock, EventEmitter events)
    : paths_(std::move(paths)), clock_(clock), events_(std::move(events)) {}

std::int64_t JobStore::now_ms() const {
  const auto now = clock_.system_now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

Result<db::Connection> JobStore::open_connection() const {
  // An unresolved data folder ends the call here with the stored error, before a database is
  // opened.
  const std::filesystem::path& dir = TRY(paths_.app_data_dir);
  return db::open_connection(dir);
}

std::optional<ActiveJobGuard> JobStore::try_claim_job(const std::string& session_id) {
  return claims_.try_claim(session_id);
}

bool JobStore::is_job_claimed(const std::string& session_id) const { return claims_.is_claimed(session_id); }

void JobStore::emit_job_changed(const MeetingJobSnapshot& snapshot) const {
  if (!events_) return;
  if (auto sent = events_(json::EventMessage::of(JobChangedEvent{snapshot})); !sent) {
    detail::log(detail::LogLevel::Warn, "[meeting-jobs] Failed to emit meeting-job-changed for " +
                                            snapshot.session_id + ": " + sent.error());
  }
}

// A failed load is logged and ends the scan, since there is no caller to answer.
void JobStore::resume_scan() const {
  auto jobs = list_jobs();
  if (!jobs) {
    detail::log(detail::LogLevel::Error, "[meeting-jobs] Resume scan failed to load jobs: " + jobs.error());
    return;
  }
  std::vector<MeetingJobSnapshot> pending;
  for (auto& job : *jobs) {
    // `list_jobs` also returns recently finished jobs, so terminal ones are dropped here. An
    // unknown state text is not terminal and is announced too.
    if (!MeetingJobState::from_db_str(job.state).is_terminal()) pending.push_back(std::move(job));
  }
  detail::log(detail::LogLevel::Info,
              "[meeting-jobs] " + std::to_string(pending.size()) + " jobs pending resume");
  for (const auto& job : pending) emit_job_changed(job);
}

}  // namespace zarn::meeting_jobs
