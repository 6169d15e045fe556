#pragma once

// The meeting job runner: passes over the job table that take every recorded meeting from
// `persisted` to a completed meeting record on the product's API.
//
//   MeetingJobRunner runner{{.jobs = jobs, .http = http, .accounts = accounts, ...}};
//   runner.spawn_pass(current_workspace);   // detached; a pass already running makes it a no-op
//
// A pass retries the stop journals that failed to be written, hands the current workspace to
// jobs waiting for one, picks at most three due jobs (oldest first) and runs each through the
// pipeline under the identity of the account that recorded it: upload (intents journalled on the
// row before the first byte), attach (the meeting record), transcript, update, complete and
// clean-up. Each stage's result is stored on the row, so an interrupted job resumes at the first
// stage whose result is missing. A failed step never sleeps or loops: its outcome and retry time
// are written by a compare-and-set and a later pass takes the job up again.
//
// Every database step and HTTP request runs on the blocking pool and is awaited; the job store's
// clock gives every time stamp and retry time.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/net/transport.hpp"
#include "base/result/result.hpp"
#include "central_auth/owner_context.hpp"
#include "meeting_job_runner/meeting_requests.hpp"
#include "meeting_job_runner/sources.hpp"
#include "meeting_job_runner/step_error.hpp"
#include "meeting_job_runner/upload.hpp"
#include "meeting_jobs/store.hpp"

namespace zarn::auth_storage {
class TokenStore;
}
namespace zarn::transfers {
class Folders;
}

namespace zarn::meeting_job_runner {

inline constexpr std::size_t kPassJournalLimit = 3;
inline constexpr std::size_t kPassJobLimit = 3;
inline constexpr std::int64_t kWaitingAuthDelayMs = 60'000;
// A job whose pass ended in an error that could not be recorded waits this long, so that a job
// stuck that way never holds one of a pass's three places at every pass.
inline constexpr std::int64_t kErroredJobDelayMs = 120'000;

// The stop journals that failed to be written, inserted now (at most `limit`); the snapshots of
// the jobs journalled, which the pass announces.
using JournalRetry =
    std::function<std::vector<meeting_jobs::MeetingJobSnapshot>(const std::filesystem::path&, std::size_t)>;

struct RunnerServices {
  meeting_jobs::JobStore& jobs;
  net::Transport& http;
  auth_storage::TokenStore& accounts;
  transfers::Folders& folders;
  TranscriptSources& transcripts;
  // The configured product API base URL; trailing "/" are removed here.
  std::string api_base_url;
  JournalRetry retry_pending_journals;
  std::chrono::milliseconds upload_idle_timeout = kSignedUploadTimeout;
};

// Whether the work on a job goes on after a compare-and-set.
enum class Flow { GoOn, Stop };

class MeetingJobRunner {
 public:
  explicit MeetingJobRunner(RunnerServices services);
  MeetingJobRunner(const MeetingJobRunner&) = delete;
  MeetingJobRunner& operator=(const MeetingJobRunner&) = delete;

  // Starts `run_meeting_job_pipeline_with_workspace` on the shared runtime and returns at once.
  void spawn_pass(std::optional<std::string> workspace);
  // One pass; its error is logged as "[meeting-runner] Pass failed: {}".
  boost::asio::awaitable<void> run_meeting_job_pipeline_with_workspace(std::optional<std::string> workspace);
  boost::asio::awaitable<Result<void>> run_pass(std::optional<std::string> workspace);
  bool pass_in_flight() const { return pass_in_flight_.load(); }

  // ---- pieces of a pass, for their own tests ----
  boost::asio::awaitable<Result<void>> process_job(const std::string& session_id);
  boost::asio::awaitable<Result<void>> handle_step_error(const std::string& session_id,
                                                         meeting_jobs::MeetingJobState expected,
                                                         StepError error);
  boost::asio::awaitable<Result<void>> rewind_upload_and_backoff(const std::string& session_id,
                                                                 meeting_jobs::MeetingJobState expected,
                                                                 std::string reason);
  // Moves the row from `expected` to `target`, announcing the change; a conflict is Stop.
  boost::asio::awaitable<Result<Flow>> advance(const std::string& session_id,
                                               meeting_jobs::MeetingJobState expected,
                                               meeting_jobs::MeetingJobState target);

 private:
  struct Stopped {};
  using UploadOutcome = std::variant<UploadedPair, Stopped, StepError>;

  boost::asio::awaitable<Result<void>> process_job_inner(const meeting_jobs::MeetingJobFull& job);
  boost::asio::awaitable<Result<void>> process_owned_job_inner(const central_auth::OwnerContext& owner,
                                                               meeting_jobs::MeetingJobFull job);
  boost::asio::awaitable<UploadOutcome> upload_audio_pair(const central_auth::OwnerContext& owner,
                                                          const std::string& session_id,
                                                          meeting_jobs::MeetingJobState expected,
                                                          std::string_view api_base,
                                                          std::string_view workspace_id,
                                                          const meeting_jobs::MeetingJobFull& job);
  boost::asio::awaitable<UploadOutcome> clear_intents_after_put_failure(
      const std::string& session_id, meeting_jobs::MeetingJobState expected, StepError error);
  boost::asio::awaitable<Result<std::optional<meeting_jobs::MeetingJobFull>>> load_job(
      const std::string& session_id);
  boost::asio::awaitable<void> emit_current_snapshot(const std::string& session_id);
  bool emit_if_applied(const meeting_jobs::TransitionOutcome& outcome, const std::string& session_id);
  // Runs a store operation on the blocking pool; one that throws is "{name} task panicked: {}".
  template <class T, class F>
  boost::asio::awaitable<Result<T>> store_op(std::string_view name, F op);
  // The owner's session token, read on the blocking pool.
  boost::asio::awaitable<StepResult<std::string>> require_jwt(const central_auth::OwnerContext& owner);
  // Runs one request on the blocking pool; one that throws is a retried failure.
  template <class T, class F>
  boost::asio::awaitable<StepResult<T>> request(std::string_view label, F op);
  boost::asio::awaitable<void> defer_errored_job(const std::string& session_id);
  // The page's workspace goes only to waiting jobs recorded by the signed-in account, so another
  // account's meeting never lands in this account's workspace. Blocking.
  Result<std::int64_t> assign_workspace_to_owned_jobs(const std::string& workspace_id);
  void cleanup_completed_job(const std::string& session_id, const std::optional<std::string>& mic_path,
                             const std::optional<std::string>& system_path);
  // Once per process: the clean-up of every complete job again, for a process that ended between
  // a job's completion and its clean-up (no pass picks a complete job up). Finding nothing left is
  // quiet.
  boost::asio::awaitable<void> cleanup_completed_jobs_once();

  RunnerServices s_;
  std::string api_base_;
  std::atomic<bool> pass_in_flight_{false};
  std::atomic<bool> completed_cleaned_{false};
};

}  // namespace zarn::meeting_job_runner
