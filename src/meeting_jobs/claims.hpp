#pragma once

#include <optional>
#include <string>

namespace zarn::meeting_jobs {

// Proof of one in-process claim on a job; releasing it (on every path) frees the session again.
class ActiveJobGuard {
 public:
  ActiveJobGuard(ActiveJobGuard&& other) noexcept
      : session_id_(std::move(other.session_id_)), held_(other.held_) {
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
  friend std::optional<ActiveJobGuard> try_claim_job(const std::string& session_id);
  explicit ActiveJobGuard(std::string session_id) : session_id_(std::move(session_id)), held_(true) {}
  std::string session_id_;
  bool held_ = false;
};

// Claims `session_id` for this process; none when someone here holds it already. Never blocks
// beyond the set's short lock.
std::optional<ActiveJobGuard> try_claim_job(const std::string& session_id);

// Whether someone in this process holds a claim on `session_id` at this instant.
bool is_job_claimed(const std::string& session_id);

}  // namespace zarn::meeting_jobs
