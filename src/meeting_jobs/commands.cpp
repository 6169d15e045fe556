/*
 * Carries out the front end's job actions as coroutines. Each one first needs the app data folder,
 * then sends its store and file work through `blocking`, which turns a throw there into an error
 * text. Delete and export claim the session before their first store call on the row and share
 * delete_claimed as their last step. Retry and delete announce a snapshot only after the store
 * call has returned it.
 */
#include "meeting_jobs/commands.hpp"

#include <exception>
#include <stdexcept>

#include "base/runtime/runtime.hpp"
#include "meeting_jobs/audio_export.hpp"
#include "meeting_jobs/lifecycle.hpp"
#include "meeting_jobs/log.hpp"
#include "meeting_jobs/store.hpp"

namespace zarn::meeting_jobs {

namespace {

namespace fs = std::filesystem;
using detail::LogLevel;

// Rethrows to get at the exception, so `error` must not be null. A thrown value outside
// std::exception, such as an int, gives the fixed text.
std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown panic";
  }
}

// Runs `fn` on the blocking pool; a throw there is the job's "join error" and becomes
// `join_text` with its description.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> blocking(F fn, std::string_view join_text,
                                                          std::optional<std::string>& join_error) {
  using R = std::invoke_result_t<F&>;
  std::exception_ptr error;
  try {
    co_return co_await runtime::spawn_blocking(std::move(fn));
  } catch (...) {
    error = std::current_exception();
  }
  // `join_text` must contain {}, or replace throws std::out_of_range. With "Meeting job get task
  // failed: {}" and an exception saying "disk full", the caller gets "Meeting job get task failed:
  // disk full".
  std::string text(join_text);
  const auto at = text.find("{}");
  join_error = text.replace(at, 2, describe(error));
  // Only a placeholder: a default Result<void> reads as success, so a caller has to test
  // `join_error` before it looks at the value.
  co_return R{};
}

// Refuses an empty std::function at construction. Left in place it would throw
// std::bad_function_call at its first use, and for the audio clean-up that would end as a mere
// warning in delete_claimed.
template <typename F>
F required(F step, const char* name) {
  if (!step) throw std::invalid_argument(std::string("JobCommands needs a ") + name + " step");
  return step;
}

}  // namespace

// The default clean-up captures the store by reference, as `store_` does, so the store must
// outlive this object.
JobCommands::JobCommands(JobStore& store, RunnerPass spawn_runner_pass, Revealer reveal)
    : JobCommands(
          store,
          [&store](const std::string& session_id, const std::optional<std::string>& mic_path,
                   const std::optional<std::string>& system_path) {
            store.delete_job_audio(session_id, mic_path, system_path);
          },
          std::move(spawn_runner_pass), std::move(reveal)) {}

JobCommands::JobCommands(JobStore& store, AudioCleanup delete_job_audio, RunnerPass spawn_runner_pass,
                         Revealer reveal)
    : store_(store),
      delete_job_audio_(required(std::move(delete_job_audio), "audio clean-up")),
      spawn_runner_pass_(required(std::move(spawn_runner_pass), "runner pass")),
      reveal_(required(std::move(reveal), "reveal")) {}

boost::asio::awaitable<Result<std::vector<MeetingJobSnapshot>>> JobCommands::list_meeting_jobs() {
  CO_TRY(store_.paths().app_data_dir);
  // Set only when the task throws. An error that list_jobs returns comes back inside `jobs`, so
  // the two kinds of failure stay apart.
  std::optional<std::string> join_error;
  auto jobs = co_await blocking([this] { return store_.list_jobs(); }, "Meeting jobs list task failed: {}",
                                join_error);
  if (join_error) co_return std::unexpected(*join_error);
  co_return jobs;
}

boost::asio::awaitable<Result<std::optional<MeetingJobSnapshot>>> JobCommands::get_meeting_job(
    std::string session_id) {
  CO_TRY(store_.paths().app_data_dir);
  std::optional<std::string> join_error;
  auto job = co_await blocking([this, session_id] { return store_.get_job(session_id); },
                               "Meeting job get task failed: {}", join_error);
  if (join_error) co_return std::unexpected(*join_error);
  co_return job;
}

boost::asio::awaitable<Result<void>> JobCommands::retry_meeting_job(
    std::string session_id, std::optional<std::string> current_workspace_id) {
  CO_TRY(store_.paths().app_data_dir);
  std::optional<std::string> join_error;
  auto retried = co_await blocking(
      [this, session_id, current_workspace_id] { return store_.retry_job(session_id, current_workspace_id); },
      "Meeting job retry task failed: {}", join_error);
  if (join_error) co_return std::unexpected(*join_error);
  const auto snapshot = CO_TRY(std::move(retried));
  // Without a snapshot there is no row to announce, but the runner pass below is started all the
  // same. An error from the store has already returned, so it starts none.
  if (snapshot) store_.emit_job_changed(*snapshot);
  spawn_runner_pass_(current_workspace_id);
  co_return Result<void>{};
}

// Steps shared by delete and export once the job is claimed: mark it deleted, remove its audio,
// release the claim, then announce.
boost::asio::awaitable<Result<void>> JobCommands::delete_claimed(const std::string& session_id,
                                                                 ActiveJobGuard& claim,
                                                                 std::string_view cleanup_kind) {
  std::optional<std::string> join_error;
  auto deleted = co_await blocking([this, session_id] { return store_.mark_deleted(session_id); },
                                   "Meeting job delete task failed: {}", join_error);
  // The error returns here and below leave the claim alone: it lives in the caller's frame, and
  // its destructor frees the session when that frame ends.
  if (join_error) co_return std::unexpected(*join_error);
  const auto snapshot = CO_TRY(std::move(deleted));
  // No snapshot means there are no paths to clean up and nothing to announce; the call still
  // counts as a success.
  if (!snapshot) {
    claim.release();
    co_return Result<void>{};
  }
  // Kept apart from `join_error` because a failure from here on is only logged: the row is already
  // marked deleted and the caller still gets success. The bare {} template makes the text the
  // exception's description alone.
  std::optional<std::string> cleanup_error;
  co_await blocking(
      [this, snapshot] {
        delete_job_audio_(snapshot->session_id, snapshot->mic_path, snapshot->system_path);
        // Gives `blocking` a value to hand back; nobody reads it.
        return true;
      },
      "{}", cleanup_error);
  if (cleanup_error) {
    detail::log(LogLevel::Warn, "[meeting-jobs] " + std::string(cleanup_kind) +
                                    " cleanup task panicked for " + session_id +
                                    " (non-fatal): " + *cleanup_error);
  }
  // Held until the audio clean-up has ended, so no other claim holder works on the files
  // meanwhile. Freed before the event, so a listener that reacts to it at once can claim the
  // session.
  claim.release();
  store_.emit_job_changed(*snapshot);
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> JobCommands::delete_meeting_job(std::string session_id) {
  CO_TRY(store_.paths().app_data_dir);
  // A session already claimed is refused at once rather than waited for.
  auto claim = store_.try_claim_job(session_id);
  if (!claim) co_return std::unexpected(kJobBusyText);
  // Has to be awaited here: delete_claimed takes the id and the claim by reference, and both live
  // in this coroutine's frame.
  co_return co_await delete_claimed(session_id, *claim, "delete");
}

boost::asio::awaitable<Result<void>> JobCommands::export_meeting_job_audio(std::string session_id,
                                                                           std::string file_part) {
  const fs::path dir = CO_TRY(store_.paths().app_data_dir);
  // One claim spans load, copy and deletion, so no other claim holder can work on the job between
  // reading its paths and removing its audio.
  auto claim = store_.try_claim_job(session_id);
  if (!claim) co_return std::unexpected(kJobBusyText);

  std::optional<std::string> join_error;
  auto loaded = co_await blocking([this, session_id] { return store_.get_job(session_id); },
                                  "Meeting job load task failed: {}", join_error);
  if (join_error) co_return std::unexpected(*join_error);
  const auto job = CO_TRY(std::move(loaded));
  if (!job) co_return std::unexpected(kRecoveryGoneText);
  // Export needs both tracks, because the row and its audio go afterwards; a job with only one is
  // refused, though reveal would still show it.
  if (!job->mic_path || !job->system_path) co_return std::unexpected(kAudioGoneText);

  // One part names both files: if it comes back as "weekly", the copies are weekly-microphone.opus
  // and weekly-system-audio.opus.
  const std::string part = sanitize_download_file_part(file_part);
  auto copied = co_await blocking(
      [this, dir, mic = *job->mic_path, system = *job->system_path, part]() -> Result<void> {
        // Without a temporary folder there is no containment root: the copy refuses.
        const auto& temp = store_.paths().temp_dir;
        if (!temp) return std::unexpected(kExportRefusedText);
        const auto& found = store_.paths().downloads_dir;
        const fs::path downloads =
            found ? *found : fs::path();  // empty: "Could not find downloads directory"
        const AudioRoots roots{*temp, dir};
        // Both in place and durable, under names that replaced nothing, before the job goes.
        const AudioExport pair[] = {{mic, part + "-microphone.opus"}, {system, part + "-system-audio.opus"}};
        TRY(copy_contained_audio_to_downloads(roots, downloads, pair));
        return {};
      },
      "Meeting export copy task failed: {}", join_error);
  if (join_error) co_return std::unexpected(*join_error);
  // A failed copy returns here, before anything is deleted, so the row stays and the export can be
  // tried again.
  CO_TRY(std::move(copied));

  co_return co_await delete_claimed(session_id, *claim, "export");
}

boost::asio::awaitable<Result<void>> JobCommands::reveal_meeting_job_audio(std::string session_id) {
  CO_TRY(store_.paths().app_data_dir);
  std::optional<std::string> join_error;
  auto loaded = co_await blocking([this, session_id] { return store_.get_job(session_id); },
                                  "Meeting job load task failed: {}", join_error);
  if (join_error) co_return std::unexpected(*join_error);
  const auto job = CO_TRY(std::move(loaded));
  if (!job) co_return std::unexpected(kRecoveryGoneText);
  // The microphone track wins when both exist; the system track is used only when there is no
  // microphone path.
  const std::optional<std::string> chosen = job->mic_path ? job->mic_path : job->system_path;
  if (!chosen) co_return std::unexpected(kAudioGoneText);
  // A row names whatever path was written into it: only one inside our two folders is shown,
  // and one outside them is refused alike whether or not it exists.
  auto contained = co_await blocking(
      [this, dir = *store_.paths().app_data_dir, chosen = fs::path(*chosen)]() -> Result<fs::path> {
        const auto& temp = store_.paths().temp_dir;
        if (!temp) return std::unexpected(kRevealRefusedText);
        std::error_code ec;
        // Resolves symbolic links and ".." before the containment test, so the test sees where the
        // path really leads. The weak form also accepts a path whose last parts do not exist.
        const fs::path resolved = fs::weakly_canonical(chosen, ec);
        // A failed resolution gives the same refusal as a path outside the folders. Existence is
        // looked at only after this test, and the missing-audio text is kept for paths inside.
        if (ec || !TRY(inside_audio_roots(AudioRoots{*temp, dir}, resolved)))
          return std::unexpected(kRevealRefusedText);
        (void)fs::status(resolved, ec);
        if (ec) return std::unexpected(kAudioGoneText);
        return resolved;
      },
      "Could not reveal audio file: {}", join_error);
  if (join_error) co_return std::unexpected(*join_error);
  // From here on the resolved path is used, not the text from the row, so what is shown is what
  // was tested.
  const fs::path path = CO_TRY(std::move(contained));
  auto revealed = co_await blocking([this, path] { return reveal_(path); }, "Could not reveal audio file: {}",
                                    join_error);
  if (join_error) co_return std::unexpected(*join_error);
  // The opener's own error gets the same prefix as a throw, so the user reads one form of message
  // for both.
  if (!revealed) co_return std::unexpected("Could not reveal audio file: " + revealed.error());
  co_return Result<void>{};
}

}  // namespace zarn::meeting_jobs
