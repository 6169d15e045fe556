/*
 * Coroutines here move one job at a time through the meeting pipeline. run_pass scans for due
 * sessions, process_job claims and loads each, process_job_inner settles whose account it runs
 * under, and process_owned_job_inner does the stages. Blocking work goes through store_op and
 * request, which turn exceptions into error values. The state last seen on the row travels along
 * as `expected` and guards the writes to it; a conflict ends the work on that job quietly. Failed
 * steps are recorded by handle_step_error and count as handled, while store errors climb to
 * run_pass, which postpones the job and goes on to the next.
 */
#include "meeting_job_runner/runner.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "auth_storage/auth_storage.hpp"
#include "base/json/read.hpp"
#include "base/json/record.hpp"
#include "base/logging/log.hpp"
#include "base/runtime/runtime.hpp"
#include "base/text/white_space.hpp"
#include "central_auth/identity.hpp"
#include "meeting_jobs/job_audio.hpp"
#include "transfers/transfers.hpp"

namespace zarn::meeting_job_runner {

namespace asio = boost::asio;
using meeting_jobs::CasResult;
using meeting_jobs::MeetingJobFull;
using meeting_jobs::MeetingJobState;
using meeting_jobs::TransitionOutcome;
using State = meeting_jobs::MeetingJobState::Kind;

namespace {

// Absent and blank text count as the same thing throughout the pipeline, so a workspace or
// transcription id holding "  " is treated like one never set.
bool present(const std::optional<std::string>& text) { return text && !text::is_blank(*text); }

// The one member of the stored transcription request that the pass reads.
struct Owner {
  std::optional<std::string> ownerIdentity;
};

constexpr auto describe(json::Tag<Owner>) {
  return json::record<Owner>("Owner", json::field("ownerIdentity", &Owner::ownerIdentity).or_default())
      .objects_only();
}

// Absent request, unreadable JSON and a blank owner all collapse into nullopt. The caller cannot
// tell them apart and parks the job as needing authentication in each case.
std::optional<std::string> owner_identity(const std::optional<std::string>& request_json) {
  if (!present(request_json)) return std::nullopt;
  auto owner = json::read_text<Owner>(*request_json);
  if (!owner || !present(owner->ownerIdentity)) return std::nullopt;
  return owner->ownerIdentity;
}

// Every trailing slash goes, so "api/v1//" becomes "api/v1" and "///" becomes an empty string. The
// empty check must come first, because back() on an empty string is undefined.
std::string trim_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Clears the in-flight flag on every way out of a pass, a destroyed task's included.
struct PassFlag {
  // Refers to the runner's own atomic, so the runner has to outlive any coroutine frame that holds
  // this guard.
  std::atomic<bool>& flag;
  ~PassFlag() { flag.store(false); }
};

// Rethrowing is the way to get at the message inside an exception_ptr. For "get_job" and an
// exception saying "disk full" the text is "get_job task panicked: disk full". run_pass and
// emit_current_snapshot search for the words "task panicked" to choose their log line, so
// rewording the format here changes which branch they take.
std::string panic_text(std::string_view name, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return fmt::format("{} task panicked: {}", name, e.what());
  } catch (...) {
    return fmt::format("{} task panicked: {}", name, "unknown failure");
  }
}

}  // namespace

// The base URL is read from s_, not from the parameter, which has already been moved from. This
// relies on s_ being declared before api_base_ in the class, since members are initialised in
// declaration order.
MeetingJobRunner::MeetingJobRunner(RunnerServices services)
    : s_(std::move(services)), api_base_(trim_trailing_slashes(s_.api_base_url)) {}

// An error returned by the operation passes through unchanged; an exception becomes an error text
// carrying the name. The operation runs on another thread, so callers capture their values by
// copy, and the captured `this` means the runner must stay alive until the operation ends.
template <class T, class F>
asio::awaitable<Result<T>> MeetingJobRunner::store_op(std::string_view name, F op) {
  std::exception_ptr error;
  try {
    co_return co_await runtime::spawn_blocking(std::move(op));
  } catch (...) {
    error = std::current_exception();
  }
  co_return std::unexpected(panic_text(name, error));
}

// Works like store_op but yields a StepError. An error returned by the operation keeps its own
// kind, so a permanent or authentication failure stays one, whereas an exception is classed as
// transient and is later recorded as a step failure.
template <class T, class F>
asio::awaitable<StepResult<T>> MeetingJobRunner::request(std::string_view label, F op) {
  std::exception_ptr error;
  try {
    co_return co_await runtime::spawn_blocking(std::move(op));
  } catch (...) {
    error = std::current_exception();
  }
  co_return std::unexpected(StepError::transient(panic_text(label, error)));
}

// Reads the token for this particular owner, and the guard's error is translated into a StepError
// so that handle_step_error can choose how to record it. Several callers discard the token and use
// the call purely as a check that the owner's account is still usable.
asio::awaitable<StepResult<std::string>> MeetingJobRunner::require_jwt(
    const central_auth::OwnerContext& owner) {
  co_return co_await request<std::string>("require_jwt", [this, owner]() -> StepResult<std::string> {
    auto token = central_auth::require_jwt(s_.accounts, owner);
    if (!token) return std::unexpected(StepError::from_guard(std::move(token.error())));
    return std::move(*token);
  });
}

// The workspace is moved into the coroutine's frame, so the caller's string may go away at once.
// The runner itself is held by a plain pointer and must outlive the detached pass.
void MeetingJobRunner::spawn_pass(std::optional<std::string> workspace) {
  runtime::spawn(run_meeting_job_pipeline_with_workspace(std::move(workspace)));
}

asio::awaitable<void> MeetingJobRunner::run_meeting_job_pipeline_with_workspace(
    std::optional<std::string> workspace) {
  auto done = co_await run_pass(std::move(workspace));
  if (!done) ZARN_LOG_ERROR(kLogTarget, "[meeting-runner] Pass failed: {}", done.error());
}

asio::awaitable<Result<void>> MeetingJobRunner::run_pass(std::optional<std::string> workspace) {
  bool idle = false;
  // The exchange from false to true lets one caller through even when several start together. The
  // losing caller has to return before PassFlag is built, otherwise its destructor would clear the
  // flag of the pass that is still running and a third pass could start beside it.
  if (!pass_in_flight_.compare_exchange_strong(idle, true)) {
    ZARN_LOG_DEBUG(kLogTarget, "[meeting-runner] Pass already in flight; skipping this invocation");
    co_return Result<void>{};
  }
  PassFlag flag{pass_in_flight_};

  const auto& data_dir = s_.jobs.paths().app_data_dir;
  if (!data_dir) co_return std::unexpected(std::string("Meeting runner could not resolve app data dir"));

  // The callback is optional, and calling an empty std::function would throw. A failed retry is
  // only logged, so jobs already in the table still get their turn in this pass.
  if (s_.retry_pending_journals) {
    auto journalled = co_await store_op<std::vector<meeting_jobs::MeetingJobSnapshot>>(
        "retry_pending_meeting_journals",
        [this, dir = *data_dir]() -> Result<std::vector<meeting_jobs::MeetingJobSnapshot>> {
          return s_.retry_pending_journals(dir, kPassJournalLimit);
        });
    if (!journalled) {
      ZARN_LOG_WARN(kLogTarget, "[meeting-runner] Journal retry task failed: {}", journalled.error());
    } else {
      for (const auto& snapshot : *journalled) s_.jobs.emit_job_changed(snapshot);
    }
  }

  co_await cleanup_completed_jobs_once();

  // Done ahead of the scan below, so that a job given its workspace here can be considered in the
  // same pass. A failure costs the waiting jobs this chance but does not end the pass.
  if (workspace && !text::is_blank(*workspace)) {
    auto assigned = co_await store_op<std::int64_t>(
        "assign_workspace_to_waiting_jobs",
        [this, ws = *workspace] { return assign_workspace_to_owned_jobs(ws); });
    if (!assigned) {
      if (assigned.error().find("task panicked") != std::string::npos)
        ZARN_LOG_WARN(kLogTarget, "[meeting-runner] Workspace assignment task panicked: {}",
                      assigned.error());
      else
        ZARN_LOG_WARN(kLogTarget, "[meeting-runner] Workspace assignment failed: {}", assigned.error());
    } else if (*assigned > 0) {
      ZARN_LOG_INFO(kLogTarget, "[meeting-runner] Assigned current workspace to {} waiting job(s)",
                    *assigned);
    }
  }

  // Unlike the preparatory steps above, a failed scan ends the pass with an error, because without
  // the list there is nothing to work on.
  auto due = co_await store_op<std::vector<std::string>>(
      "Actionable scan", [this] { return s_.jobs.actionable_session_ids(s_.jobs.now_ms(), kPassJobLimit); });
  if (!due) co_return std::unexpected(std::move(due.error()));

  // Jobs run strictly one after another. An error from one is logged and its retry postponed, and
  // the loop carries on, so one broken row does not keep the remaining ones from being tried.
  for (const auto& session_id : *due) {
    auto done = co_await process_job(session_id);
    if (!done) {
      ZARN_LOG_ERROR(kLogTarget, "[meeting-runner] Job {} errored during pass: {}", session_id, done.error());
      co_await defer_errored_job(session_id);
    }
  }
  co_return Result<void>{};
}

// No signed-in account is a normal situation and gives 0, which the caller does not log. A token
// store that cannot be read, or a token from which no identity can be taken, is an error, and in
// neither case is any job assigned.
Result<std::int64_t> MeetingJobRunner::assign_workspace_to_owned_jobs(const std::string& workspace_id) {
  auto token = s_.accounts.current_jwt();
  if (!token) return std::unexpected("Failed to read auth store: " + token.error());
  if (!*token) return 0;
  const auto identity = TRY(central_auth::jwt_owner_identity(**token));
  return s_.jobs.assign_workspace_to_waiting_jobs(workspace_id, identity);
}

asio::awaitable<void> MeetingJobRunner::defer_errored_job(const std::string& session_id) {
  // Where the database allows: a busy or broken one leaves the row as it was.
  auto deferred = co_await store_op<bool>("defer_errored_job", [this, session_id] {
    return s_.jobs.defer_errored_job(session_id, kErroredJobDelayMs);
  });
  if (!deferred)
    ZARN_LOG_WARN(kLogTarget, "[meeting-runner] Job {} retry time not recorded: {}", session_id,
                  deferred.error());
}

// The result has two layers: an error means the store failed, while a successful but empty
// optional means there is no row for this session. Callers must test both before dereferencing.
asio::awaitable<Result<std::optional<MeetingJobFull>>> MeetingJobRunner::load_job(
    const std::string& session_id) {
  co_return co_await store_op<std::optional<MeetingJobFull>>(
      "load_full_job", [this, session_id] { return s_.jobs.load_full_job(session_id); });
}

// Announcing is a side matter, so failures end in the log and never reach process_job's result. A
// row that no longer exists is passed over without an announcement.
asio::awaitable<void> MeetingJobRunner::emit_current_snapshot(const std::string& session_id) {
  auto snapshot = co_await store_op<std::optional<meeting_jobs::MeetingJobSnapshot>>(
      "get_job", [this, session_id] { return s_.jobs.get_job(session_id); });
  if (!snapshot) {
    if (snapshot.error().find("task panicked") != std::string::npos)
      ZARN_LOG_WARN(kLogTarget, "[meeting-runner] Job {} snapshot emit task panicked: {}", session_id,
                    snapshot.error());
    else
      ZARN_LOG_WARN(kLogTarget, "[meeting-runner] Job {} snapshot emit failed: {}", session_id,
                    snapshot.error());
    co_return;
  }
  if (*snapshot) s_.jobs.emit_job_changed(**snapshot);
}

asio::awaitable<Result<void>> MeetingJobRunner::process_job(const std::string& session_id) {
  // The claim comes before the load, so the row examined below is the one read while this worker
  // holds the job, not the possibly older one the scan saw. Finding the job claimed elsewhere is
  // success, which keeps run_pass from postponing a job that another worker is busy with.
  auto claim = s_.jobs.try_claim_job(session_id);
  if (!claim) {
    ZARN_LOG_DEBUG(kLogTarget, "[meeting-runner] Job {} is claimed by another worker; skipping", session_id);
    co_return Result<void>{};
  }
  auto loaded = co_await load_job(session_id);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  if (!*loaded) co_return Result<void>{};
  // Refers into `loaded`, which stays in this coroutine's frame until process_job_inner has
  // finished with it.
  const auto& job = **loaded;
  if (job.state.is_terminal()) {
    ZARN_LOG_DEBUG(kLogTarget, "[meeting-runner] Job {} is terminal ({}); skipping", session_id,
                   job.state.as_db_str());
    co_return Result<void>{};
  }
  co_await emit_current_snapshot(session_id);
  auto result = co_await process_job_inner(job);
  // Given up before the last snapshot is read and announced, so that whoever reacts to that
  // announcement no longer meets this claim. The snapshot goes out whether the work succeeded or
  // failed.
  claim->release();
  co_await emit_current_snapshot(session_id);
  co_return result;
}

// Both gates come before any stage moves the row. A failure in either is recorded against the
// state that was loaded, so a job stopped here while in Attaching is compared with Attaching.
asio::awaitable<Result<void>> MeetingJobRunner::process_job_inner(const MeetingJobFull& job) {
  const auto identity = owner_identity(job.transcription_request_json);
  if (!identity)
    co_return co_await handle_step_error(
        job.session_id, job.state,
        StepError::auth_required("Recording owner is missing. Export this recording to keep its audio."));
  const auto owner = central_auth::OwnerContext::bound_to(*identity);
  // The token itself is not used here; later steps fetch their own, since the one read now could
  // be stale by the time a long upload has finished.
  auto token = co_await require_jwt(owner);
  if (!token) co_return co_await handle_step_error(job.session_id, job.state, std::move(token.error()));
  co_return co_await process_owned_job_inner(owner, job);
}

// On a conflict nothing is announced, because the change this pass wanted was not made. The caller
// must then leave the row alone.
bool MeetingJobRunner::emit_if_applied(const TransitionOutcome& outcome, const std::string& session_id) {
  if (outcome.is_applied()) {
    s_.jobs.emit_job_changed(outcome.snapshot());
    return true;
  }
  ZARN_LOG_INFO(kLogTarget, "[meeting-runner] Job {} CAS conflict; another pass owns it, aborting this pass",
                session_id);
  return false;
}

asio::awaitable<Result<Flow>> MeetingJobRunner::advance(const std::string& session_id,
                                                        MeetingJobState expected, MeetingJobState target) {
  // A resumed job may already be in the target state. A job interrupted in Uploading, for
  // instance, asks to go from Uploading to Uploading, which is answered with GoOn without a write
  // or an announcement.
  if (expected == target) co_return Flow::GoOn;
  auto outcome =
      co_await store_op<TransitionOutcome>("transition_state_cas", [this, session_id, expected, target] {
        return s_.jobs.transition_state_cas(session_id, expected, target);
      });
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  co_return emit_if_applied(*outcome, session_id) ? Flow::GoOn : Flow::Stop;
}

// Success from this method means the failure was dealt with, not that the step worked: either it
// was written to the row or another pass had changed the row first. An error comes back when the
// failure could not be written, and that is what makes run_pass call defer_errored_job.
asio::awaitable<Result<void>> MeetingJobRunner::handle_step_error(const std::string& session_id,
                                                                  MeetingJobState expected, StepError error) {
  auto record = [&]() -> asio::awaitable<CasResult> {
    switch (error.kind) {
      case StepErrorKind::AuthRequired:
        ZARN_LOG_WARN(kLogTarget, "[meeting-runner] Job {} parking in waiting_auth: {}", session_id,
                      error.message);
        co_return co_await store_op<TransitionOutcome>(
            "park_waiting_auth_cas", [this, session_id, expected, error] {
              // The parking delay is 60,000 ms, one minute. The transient case below passes no
              // delay and leaves the retry to the store.
              return s_.jobs.park_waiting_auth_cas(session_id, expected, error.message, kWaitingAuthDelayMs);
            });
      case StepErrorKind::Transient:
        ZARN_LOG_WARN(kLogTarget, "[meeting-runner] Job {} step failed: {}", session_id, error.message);
        co_return co_await store_op<TransitionOutcome>(
            "record_step_failure_cas", [this, session_id, expected, error] {
              return s_.jobs.record_step_failure_cas(session_id, expected, error.message);
            });
      case StepErrorKind::Permanent:
        // Leaves the switch for the code after it, which marks the job failed.
        break;
    }
    ZARN_LOG_WARN(kLogTarget, "[meeting-runner] Job {} failed permanently: {}", session_id, error.message);
    co_return co_await store_op<TransitionOutcome>("mark_failed_cas", [this, session_id, expected, error] {
      return s_.jobs.mark_failed_cas(session_id, expected, error.message);
    });
  };
  auto outcome = co_await record();
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  if (outcome->is_applied()) {
    s_.jobs.emit_job_changed(outcome->snapshot());
  } else {
    ZARN_LOG_INFO(kLogTarget, "[meeting-runner] Job {} failure-record CAS conflict; another pass owns it",
                  session_id);
  }
  co_return Result<void>{};
}

// The order matters. Intents are cleared while the row is still in `expected`, then the row moves
// to Uploading, then the failure is recorded against Uploading. If the process ends after the
// first step, an Attaching row is left without intents, which process_owned_job_inner recognises
// and rewinds again. Moving first could leave an Uploading row with the old intents, and the next
// pass would send the files to them once more.
asio::awaitable<Result<void>> MeetingJobRunner::rewind_upload_and_backoff(const std::string& session_id,
                                                                          MeetingJobState expected,
                                                                          std::string reason) {
  ZARN_LOG_WARN(kLogTarget, "[meeting-runner] Job {} rewinding upload ({}); clearing intents to re-upload",
                session_id, reason);
  auto cleared = co_await store_op<TransitionOutcome>(
      "clear_upload_intents_cas",
      [this, session_id, expected] { return s_.jobs.clear_upload_intents_cas(session_id, expected); });
  if (!cleared) co_return std::unexpected(std::move(cleared.error()));
  if (cleared->is_conflict()) co_return Result<void>{};
  auto flow = co_await advance(session_id, expected, State::Uploading);
  if (!flow) co_return std::unexpected(std::move(flow.error()));
  if (*flow == Flow::Stop) co_return Result<void>{};
  co_return co_await handle_step_error(session_id, State::Uploading, StepError::transient(std::move(reason)));
}

// Drops the journalled intents so that the next attempt mints new ones. The PUT's own error is
// what the caller gets, even when the clearing fails; in that case the row may still hold the old
// intents. A conflict gives Stopped instead, so the error is not recorded on a row that has since
// changed.
asio::awaitable<MeetingJobRunner::UploadOutcome> MeetingJobRunner::clear_intents_after_put_failure(
    const std::string& session_id, MeetingJobState expected, StepError error) {
  auto cleared = co_await store_op<TransitionOutcome>(
      "clear_upload_intents_cas",
      [this, session_id, expected] { return s_.jobs.clear_upload_intents_cas(session_id, expected); });
  if (!cleared) {
    ZARN_LOG_WARN(kLogTarget, "[meeting-runner] Job {} failed to clear intents after PUT failure: {}",
                  session_id, cleared.error());
    co_return std::move(error);
  }
  if (cleared->is_conflict()) co_return Stopped{};
  co_return std::move(error);
}

// Ends in one of three ways: the uploaded pair, Stopped after a conflict, or a StepError for the
// caller to record. Microphone and system audio are required, while the stereo archive may drop
// out at several points without failing the job. The row's state is not moved here, so `expected`
// holds for every write below.
asio::awaitable<MeetingJobRunner::UploadOutcome> MeetingJobRunner::upload_audio_pair(
    const central_auth::OwnerContext& owner, const std::string& session_id, MeetingJobState expected,
    std::string_view api_base, std::string_view workspace_id, const MeetingJobFull& job) {
  auto mic_path = require_audio_path(s_.folders, job.mic_path, "mic");
  if (!mic_path) co_return std::move(mic_path.error());
  auto system_path = require_audio_path(s_.folders, job.system_path, "system");
  if (!system_path) co_return std::move(system_path.error());
  std::optional<std::filesystem::path> stereo_path;
  if (job.stereo_path) {
    if (auto p = require_audio_path(s_.folders, job.stereo_path, "stereo")) {
      stereo_path = std::move(*p);
    } else {
      ZARN_LOG_WARN(kLogTarget,
                    "[meeting-runner] Job {} stereo archive path unusable; uploading without it: {}",
                    session_id, p.error().message);
    }
  }

  const auto idle = s_.upload_idle_timeout;
  // One signed PUT after the account check; the check's error keeps its kind.
  auto put = [&](const std::filesystem::path& path, std::string url,
                 std::vector<transfers::SignedUploadHeader> headers) -> asio::awaitable<StepResult<void>> {
    auto check = co_await require_jwt(owner);
    if (!check) co_return std::unexpected(std::move(check.error()));
    co_return co_await request<void>("signed upload", [this, path, url, headers, idle] {
      return put_signed(s_.http, path, url, headers, idle);
    });
  };
  // An empty result means go on; a value is the outcome the caller must return at once. A store
  // error becomes a transient step failure here rather than an error that climbs to run_pass.
  auto clear_stereo = [&]() -> asio::awaitable<std::optional<UploadOutcome>> {
    auto cleared = co_await store_op<TransitionOutcome>(
        "clear_stereo_intent_cas",
        [this, session_id, expected] { return s_.jobs.clear_stereo_intent_cas(session_id, expected); });
    if (!cleared) co_return UploadOutcome(StepError::transient(std::move(cleared.error())));
    if (cleared->is_conflict()) co_return UploadOutcome(Stopped{});
    co_return std::nullopt;
  };

  // A journal on the row means an earlier attempt got as far as minting. System and microphone
  // files are both sent again to the journalled URLs, without asking how much of them had arrived.
  if (auto journal = journaled_intents(job)) {
    auto system_put =
        co_await put(*system_path, journal->system.put_url, parse_put_headers(journal->system.put_headers));
    if (!system_put)
      co_return co_await clear_intents_after_put_failure(session_id, expected, std::move(system_put.error()));
    auto mic_put = co_await put(*mic_path, journal->mic.put_url, parse_put_headers(journal->mic.put_headers));
    if (!mic_put)
      co_return co_await clear_intents_after_put_failure(session_id, expected, std::move(mic_put.error()));
    bool stereo_sent = false;
    if (journal->stereo && stereo_path) {
      // The account check is kept apart from the transfer because the two failures differ in
      // weight: a failed check ends the whole upload, whereas a failed PUT merely costs the
      // archive.
      auto check = co_await require_jwt(owner);
      if (!check)
        co_return co_await clear_intents_after_put_failure(session_id, expected, std::move(check.error()));
      auto stereo_put = co_await request<void>(
          "signed upload", [this, path = *stereo_path, url = journal->stereo->put_url,
                            headers = parse_put_headers(journal->stereo->put_headers),
                            idle] { return put_signed(s_.http, path, url, headers, idle); });
      if (stereo_put) {
        stereo_sent = true;
      } else {
        ZARN_LOG_WARN(
            kLogTarget,
            "[meeting-runner] Stereo re-PUT failed on resume; proceeding without the stereo archive: {}",
            stereo_put.error().message);
      }
    }
    // Reached when the archive's path was unusable as well as when its PUT failed. The entry is
    // removed both from the pair handed on and from the row, so that a later resume does not count
    // an archive that was not sent.
    if (journal->stereo && !stereo_sent) {
      journal->stereo.reset();
      if (auto stop = co_await clear_stereo()) co_return std::move(*stop);
    }
    co_return std::move(*journal);
  }

  // Fresh intents: system, microphone, then the archive.
  auto mint = [&](const std::filesystem::path& path,
                  std::string_view name) -> asio::awaitable<StepResult<UploadIntentResponse>> {
    auto token = co_await require_jwt(owner);
    if (!token) co_return std::unexpected(std::move(token.error()));
    co_return co_await request<UploadIntentResponse>(
        "upload intent",
        [this, token = *token, api = std::string(api_base), ws = std::string(workspace_id), path,
         name = std::string(name)] { return mint_intent(s_.http, token, api, ws, path, name); });
  };
  auto system_intent = co_await mint(*system_path, kSystemUploadName);
  if (!system_intent) co_return std::move(system_intent.error());
  auto mic_intent = co_await mint(*mic_path, kMicUploadName);
  if (!mic_intent) co_return std::move(mic_intent.error());
  std::optional<UploadIntentResponse> stereo_intent;
  if (stereo_path) {
    auto minted = co_await mint(*stereo_path, kStereoUploadName);
    if (minted) {
      stereo_intent = std::move(*minted);
    } else if (minted.error().kind == StepErrorKind::AuthRequired) {
      co_return std::move(minted.error());
    } else {
      ZARN_LOG_WARN(kLogTarget,
                    "[meeting-runner] Job {} failed to mint stereo intent; uploading without it: {}",
                    session_id, minted.error().message);
    }
  }
  // The members are filled by position, microphone first and system second, the reverse of the
  // order in which the intents were minted. Swapping them would compile and attach each recording
  // under the other's role.
  UploadedPair pair{upload_part(*mic_intent), upload_part(*system_intent), std::nullopt};
  if (stereo_intent) pair.stereo = upload_part(*stereo_intent);

  // If the process ends during the transfers below, the next pass finds these intents through
  // journaled_intents and resumes with them. A conflict stops before anything is sent.
  auto journalled = co_await store_op<TransitionOutcome>(
      "set_upload_intents_cas", [this, session_id, expected, intents = upload_intents(pair)] {
        return s_.jobs.set_upload_intents_cas(session_id, expected, intents);
      });
  if (!journalled) co_return StepError::transient(std::move(journalled.error()));
  if (journalled->is_conflict()) co_return Stopped{};

  auto system_put = co_await put(*system_path, system_intent->upload.url, intent_headers(*system_intent));
  if (!system_put)
    co_return co_await clear_intents_after_put_failure(session_id, expected, std::move(system_put.error()));
  auto mic_put = co_await put(*mic_path, mic_intent->upload.url, intent_headers(*mic_intent));
  if (!mic_put)
    co_return co_await clear_intents_after_put_failure(session_id, expected, std::move(mic_put.error()));
  if (stereo_intent) {
    auto stereo_put = co_await put(*stereo_path, stereo_intent->upload.url, intent_headers(*stereo_intent));
    if (!stereo_put) {
      if (stereo_put.error().kind == StepErrorKind::AuthRequired) co_return std::move(stereo_put.error());
      ZARN_LOG_WARN(kLogTarget,
                    "[meeting-runner] Job {} stereo PUT failed; proceeding without the stereo archive: {}",
                    session_id, stereo_put.error().message);
      pair.stereo.reset();
      if (auto stop = co_await clear_stereo()) co_return std::move(*stop);
    }
  }
  co_return std::move(pair);
}

// Takes the job by value because the row is read again halfway through and replaces this copy.
// Each stage is skipped when its result is already stored, so one path serves new and resumed
// jobs. A row in Updating with both a transcription id and a transcript, for example, skips
// upload, attach and transcription, and goes straight to sending the update.
asio::awaitable<Result<void>> MeetingJobRunner::process_owned_job_inner(
    const central_auth::OwnerContext& owner, MeetingJobFull job) {
  const std::string session_id = job.session_id;
  if (!present(job.workspace_id)) {
    // A journalled job without a workspace waits for one instead of holding a place in every pass.
    if (job.state == State::Persisted) {
      auto moved = co_await advance(session_id, job.state, State::WaitingWorkspace);
      if (!moved) co_return std::unexpected(std::move(moved.error()));
      co_return Result<void>{};
    }
    ZARN_LOG_WARN(kLogTarget, "[meeting-runner] Job {} is actionable but has no workspace; skipping",
                  session_id);
    co_return Result<void>{};
  }
  const std::string workspace_id = *job.workspace_id;
  // Must follow the row: after each successful advance it takes the new state. A stale value would
  // make the next compare-and-set conflict, and the job would stop as if another pass owned it.
  MeetingJobState expected = job.state;
  std::string transcription_id;

  // Upload and attach, unless the record exists already.
  if (present(job.transcription_id)) {
    transcription_id = *job.transcription_id;
  } else {
    std::optional<UploadedPair> pair;
    // A job stopped in Attaching had finished its upload, so the pair is rebuilt from the journal
    // and nothing is sent again. Without a journal there is nothing to attach, and the job goes
    // back to uploading.
    if (expected == State::Attaching) {
      pair = journaled_intents(job);
      if (!pair)
        co_return co_await rewind_upload_and_backoff(session_id, expected,
                                                     "attaching without journaled intents");
    } else {
      auto started = co_await advance(session_id, expected, State::Uploading);
      if (!started) co_return std::unexpected(std::move(started.error()));
      if (*started == Flow::Stop) co_return Result<void>{};
      // Set before the upload because the intent writes inside it are compared with Uploading.
      expected = State::Uploading;
      auto uploaded = co_await upload_audio_pair(owner, session_id, expected, api_base_, workspace_id, job);
      if (std::holds_alternative<Stopped>(uploaded)) co_return Result<void>{};
      if (auto* error = std::get_if<StepError>(&uploaded))
        co_return co_await handle_step_error(session_id, expected, std::move(*error));
      pair = std::move(std::get<UploadedPair>(uploaded));
      auto attaching = co_await advance(session_id, expected, State::Attaching);
      if (!attaching) co_return std::unexpected(std::move(attaching.error()));
      if (*attaching == Flow::Stop) co_return Result<void>{};
      expected = State::Attaching;
    }

    auto token = co_await require_jwt(owner);
    if (!token) co_return co_await handle_step_error(session_id, expected, std::move(token.error()));
    auto created = co_await request<CreateOutcome>(
        "create meeting",
        [this, token = *token, job, pair = *pair, workspace_id]() -> StepResult<CreateOutcome> {
          return create_meeting(s_.http, token, job, pair, workspace_id, api_base_);
        });
    if (!created) co_return co_await handle_step_error(session_id, expected, std::move(created.error()));
    // Rejected tokens and missing objects both mean that the same intents would fail again, so
    // these two outcomes go back to uploading with new ones. Any other failure is recorded in
    // place and leaves the intents on the row, so a retry can attach without sending the audio
    // again.
    if (auto* rejected = std::get_if<UploadTokensRejected>(&*created))
      co_return co_await rewind_upload_and_backoff(session_id, expected,
                                                   "upload tokens rejected: " + rejected->body);
    if (auto* missing = std::get_if<ObjectsMissing>(&*created))
      co_return co_await rewind_upload_and_backoff(session_id, expected,
                                                   "uploaded objects missing: " + missing->body);
    if (auto* error = std::get_if<StepError>(&*created))
      co_return co_await handle_step_error(session_id, expected, std::move(*error));
    auto record = std::get<CreatedMeeting>(std::move(*created));
    // Both ids are stored by a single write, so a resumed job does not find one without the other.
    // The row's state is not changed by it, which is why `expected` stays as it is and the next
    // advance starts from there.
    auto stored = co_await store_op<TransitionOutcome>(
        "set_transcription_and_note_id_cas", [this, session_id, expected, record] {
          return s_.jobs.set_transcription_and_note_id_cas(session_id, expected, record.transcription_id,
                                                           record.note_id);
        });
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (stored->is_conflict()) co_return Result<void>{};
    s_.jobs.emit_job_changed(stored->snapshot());
    transcription_id = record.transcription_id;
  }

  // The row as it is now: the transcript and the update read what the attach stored.
  auto reloaded = co_await load_job(session_id);
  if (!reloaded) co_return std::unexpected(std::move(reloaded.error()));
  // If the row has vanished, the copy loaded earlier is kept and the next compare-and-set decides
  // whether the work can go on.
  if (*reloaded) job = std::move(**reloaded);

  BuiltTranscript transcript;
  if (present(job.transcription_result_json)) {
    auto parsed = parse_built_transcript(*job.transcription_result_json);
    // Counted like any retried failure, so a journal that cannot be read fails the job after
    // three passes instead of at every pass for ever; the stored text stays for inspection.
    if (!parsed)
      co_return co_await handle_step_error(session_id, expected, StepError::transient(parsed.error()));
    transcript = std::move(*parsed);
  } else {
    auto started = co_await advance(session_id, expected, State::Transcribing);
    if (!started) co_return std::unexpected(std::move(started.error()));
    if (*started == Flow::Stop) co_return Result<void>{};
    expected = State::Transcribing;
    auto built = co_await s_.transcripts.ensure_transcript(
        owner, job, MeetingRecordRef{api_base_, workspace_id, transcription_id});
    if (!built) co_return co_await handle_step_error(session_id, expected, std::move(built.error()));
    transcript = std::move(*built);
    // Stored before the update is attempted, so that a failed update is retried with this
    // transcript instead of building it again. On the next pass its presence selects the parsing
    // branch above.
    auto journalled = co_await store_op<TransitionOutcome>(
        "set_transcription_result_json_cas",
        [this, session_id, expected, text = write_built_transcript(transcript)] {
          return s_.jobs.set_transcription_result_json_cas(session_id, expected, text);
        });
    if (!journalled) co_return std::unexpected(std::move(journalled.error()));
    if (journalled->is_conflict()) co_return Result<void>{};
  }

  // Both branches meet here with different states: Transcribing after a new transcript, or
  // whatever the row held on a resume. If that was already Updating, this does nothing and the
  // update is simply sent again.
  auto updating = co_await advance(session_id, expected, State::Updating);
  if (!updating) co_return std::unexpected(std::move(updating.error()));
  if (*updating == Flow::Stop) co_return Result<void>{};
  expected = State::Updating;
  auto token = co_await require_jwt(owner);
  if (!token) co_return co_await handle_step_error(session_id, expected, std::move(token.error()));
  // The idempotency key is computed from the job, not drawn for each call, and goes along with the
  // request so that a repeated update can be recognised as the same one.
  auto updated = co_await request<void>("update meeting",
                                        [this, token = *token, transcript, title = update_title(job),
                                         key = update_idempotency_key(job), workspace_id, transcription_id] {
                                          return update_meeting(s_.http, token, transcript, title, key,
                                                                workspace_id, transcription_id, api_base_);
                                        });
  if (!updated) co_return co_await handle_step_error(session_id, expected, std::move(updated.error()));
  auto completed = co_await store_op<TransitionOutcome>("mark_complete_cas", [this, session_id, expected] {
    return s_.jobs.mark_complete_cas(session_id, expected);
  });
  if (!completed) co_return std::unexpected(std::move(completed.error()));
  // After a conflict the clean-up is skipped as well, since the audio must not be deleted for a
  // job that this pass did not complete.
  if (!emit_if_applied(*completed, session_id)) co_return Result<void>{};

  // The job is already complete on the row, so trouble from here on is logged and does not change
  // the result. Paths are copied into the task because it runs on another thread.
  auto cleaned = co_await store_op<bool>(
      "cleanup_completed_job",
      [this, session_id, mic = job.mic_path, system = job.system_path]() -> Result<bool> {
        cleanup_completed_job(session_id, mic, system);
        return true;
      });
  if (!cleaned)
    ZARN_LOG_WARN(kLogTarget, "[meeting-runner] Cleanup task panicked (non-fatal): {}", cleaned.error());
  co_return Result<void>{};
}

// Called from run_pass alone, which admits one pass at a time, so checking the flag first and
// setting it at the end cannot overlap with another run. The flag is set after success only; if
// the list of completed jobs cannot be read, the next pass tries again.
asio::awaitable<void> MeetingJobRunner::cleanup_completed_jobs_once() {
  if (completed_cleaned_.load()) co_return;
  auto cleaned = co_await store_op<bool>("cleanup_completed_jobs", [this]() -> Result<bool> {
    const auto completed = TRY(s_.jobs.completed_job_audio());
    for (const auto& job : completed) cleanup_completed_job(job.session_id, job.mic_path, job.system_path);
    return true;
  });
  if (!cleaned) {
    ZARN_LOG_WARN(kLogTarget, "[meeting-runner] Clean-up of completed jobs deferred: {}", cleaned.error());
    co_return;
  }
  completed_cleaned_.store(true);
}

// Directories are looked for under the canonical audio root, and the removal is given that root
// too, so a stored path pointing elsewhere is not followed. A missing data directory, root or path
// just skips that part, and the recording directory is still dealt with below.
void MeetingJobRunner::cleanup_completed_job(const std::string& session_id,
                                             const std::optional<std::string>& mic_path,
                                             const std::optional<std::string>& system_path) {
  if (const auto& data_dir = s_.jobs.paths().app_data_dir) {
    if (auto root = meeting_jobs::canonical_meeting_audio_root(*data_dir)) {
      for (const auto* path : {&mic_path, &system_path}) {
        if (!*path) continue;
        if (auto dir = session_audio_dir(*root, **path))
          meeting_jobs::remove_attempt_dir_if_contained(*dir, *root);
      }
    }
  }
  const auto& recording_dir = s_.jobs.paths().recording_dir;
  // The encoded takes of a stop that could not persist them (or did not get to removing them)
  // are the job's too; nothing else would ever remove them.
  if (recording_dir) meeting_jobs::remove_session_temp_audio(*recording_dir, session_id);
  // An unresolved recording directory is turned into the same kind of error as a failed
  // acknowledgement, so both end in the one warning below and neither reaches the caller.
  Result<void> acknowledged =
      recording_dir ? meeting_jobs::acknowledge_recovered_meeting_recording(*recording_dir, session_id)
                    : Result<void>(std::unexpected(recording_dir.error()));
  if (!acknowledged)
    ZARN_LOG_WARN(kLogTarget, "[meeting-runner] Cleanup: manifest acknowledge failed (non-fatal): {}",
                  acknowledged.error());
}

}  // namespace zarn::meeting_job_runner
