/*
 * Hands job snapshots to the front end through one process-wide emitter. The resume scan loads the
 * job list and sends the same event for each job whose state is not terminal. Failures are logged
 * and not returned.
 */
#include "meeting_jobs/events.hpp"

#include <mutex>

#include "meeting_jobs/log.hpp"
#include "meeting_jobs/state.hpp"

namespace zarn::meeting_jobs {

namespace {

std::mutex emitter_mutex;
EventEmitter installed_emitter;

}  // namespace

void set_event_emitter(EventEmitter emitter) {
  std::lock_guard lock(emitter_mutex);
  installed_emitter = std::move(emitter);
}

void emit_job_changed(const MeetingJobSnapshot& snapshot) {
  // Copied under the lock but called outside it: an emitter that calls back into this code would
  // otherwise lock the same non-recursive mutex twice.
  EventEmitter emitter;
  {
    std::lock_guard lock(emitter_mutex);
    emitter = installed_emitter;
  }
  // With no emitter installed the event is dropped, not queued.
  if (!emitter) return;
  if (auto sent = emitter(kJobChangedEvent, to_json(snapshot)); !sent) {
    detail::log(detail::LogLevel::Warn, "[meeting-jobs] Failed to emit meeting-job-changed for " +
                                            snapshot.session_id + ": " + sent.error());
  }
}

void resume_scan(const std::filesystem::path& app_data_dir) {
  auto jobs = list_jobs(app_data_dir);
  if (!jobs) {
    detail::log(detail::LogLevel::Error, "[meeting-jobs] Resume scan failed to load jobs: " + jobs.error());
    return;
  }
  std::vector<MeetingJobSnapshot> pending;
  for (auto& job : *jobs) {
    // Moving the job out is fine here, as `jobs` is not read again.
    if (!MeetingJobState::from_db_str(job.state).is_terminal()) pending.push_back(std::move(job));
  }
  detail::log(detail::LogLevel::Info,
              "[meeting-jobs] " + std::to_string(pending.size()) + " jobs pending resume");
  for (const auto& job : pending) emit_job_changed(job);
}

}  // namespace zarn::meeting_jobs
