#include "meeting_jobs/claims.hpp"

#include <mutex>
#include <unordered_set>

namespace zarn::meeting_jobs {

namespace {

// ACTIVE_JOBS: the session identifiers somebody in this process works on right now. A plain mutex
// has no poisoned state, so a thread that failed while holding it leaves the set usable.
struct ActiveJobs {
  std::mutex mutex;
  std::unordered_set<std::string> ids;
};

ActiveJobs& active_jobs() {
  static ActiveJobs jobs;
  return jobs;
}

}  // namespace

void ActiveJobGuard::release() {
  if (!held_) return;
  held_ = false;
  auto& jobs = active_jobs();
  std::lock_guard lock(jobs.mutex);
  jobs.ids.erase(session_id_);
}

std::optional<ActiveJobGuard> try_claim_job(const std::string& session_id) {
  auto& jobs = active_jobs();
  {
    std::lock_guard lock(jobs.mutex);
    if (!jobs.ids.insert(session_id).second) return std::nullopt;
  }
  return ActiveJobGuard(session_id);
}

bool is_job_claimed(const std::string& session_id) {
  auto& jobs = active_jobs();
  std::lock_guard lock(jobs.mutex);
  return jobs.ids.contains(session_id);
}

}  // namespace zarn::meeting_jobs
