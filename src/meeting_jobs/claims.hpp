#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace zarn::meeting_jobs {

class JobClaims;

// Proof of one in-process claim on a job; releasing it (on every path) frees the session again.
class ActiveJobGuard {
 public:
  ActiveJobGuard(ActiveJobGuard&& other) noexcept
      : claims_(other.claims_), session_id_(std::move(other.session_id_)), held_(other.held_) {
    other.held_ = false;
  }
  ActiveJobGuard& operator=(ActiveJobGuard&&) = delete;
  ActiveJobGuard(const ActiveJobGuard&) = delete;
  ActiveJobGuard& operator=(const ActiveJobGuard&) = delete;
  ~ActiveJobGuard() { release(); }

  // Releases early; later calls and the destructor do nothing.
  void release();
  const std::string& session_id() const { return session_id_; }

 private:
  friend class JobClaims;
  ActiveJobGuard(JobClaims& claims, std::string session_id)
      : claims_(&claims), session_id_(std::move(session_id)), held_(true) {}
  JobClaims* claims_;
  std::string session_id_;
  bool held_ = false;
};

// The session identifiers somebody in this process works on right now: the runner's pass, the
// user's retry, export and delete. Claims are advisory and in memory only; the set must outlive
// its guards. A thread that fails while holding the lock leaves the set usable, with its members.
class JobClaims {
 public:
  // Claims `session_id`; none when someone holds it already. Never blocks beyond the short lock.
  std::optional<ActiveJobGuard> try_claim(const std::string& session_id);
  // Whether someone holds a claim on `session_id` at this instant.
  bool is_claimed(const std::string& session_id) const;

 private:
  friend class ActiveJobGuard;
  void release(const std::string& session_id);

  mutable std::mutex mutex_;
  std::unordered_set<std::string> ids_;
};

}  // namespace zarn::meeting_jobs
