/*
 * Keeps the claimed session ids in one mutex-guarded set: a successful insert hands out a guard,
 * and that guard's release erases the id again.
 */
#include "meeting_jobs/claims.hpp"

namespace zarn::meeting_jobs {

void ActiveJobGuard::release() {
  if (!held_) return;
  // Cleared first, so a repeated call returns above and cannot erase a claim somebody else took
  // since.
  held_ = false;
  claims_->release(session_id_);
}

std::optional<ActiveJobGuard> JobClaims::try_claim(const std::string& session_id) {
  {
    std::lock_guard lock(mutex_);
    if (!ids_.insert(session_id).second) return std::nullopt;
  }
  return ActiveJobGuard(*this, session_id);
}

bool JobClaims::is_claimed(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(session_id);
}

void JobClaims::release(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  ids_.erase(session_id);
}

}  // namespace zarn::meeting_jobs
