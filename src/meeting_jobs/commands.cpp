#include "meeting_jobs/commands.hpp"

#include <exception>
#include <mutex>

#include "base/paths/paths.hpp"
#include "base/runtime/runtime.hpp"
#include "meeting_jobs/audio_export.hpp"
#include "meeting_jobs/claims.hpp"
#include "meeting_jobs/events.hpp"
#include "meeting_jobs/lifecycle.hpp"
#include "meeting_jobs/log.hpp"
#include "platform/opener/opener.hpp"

namespace zarn::meeting_jobs {

namespace {

namespace fs = std::filesystem;
using detail::LogLevel;

std::mutex hooks_mutex;
CommandHooks installed_hooks = default_command_hooks();

CommandHooks hooks() {
  std::lock_guard lock(hooks_mutex);
  return installed_hooks;
}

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
  std::string text(join_text);
  const auto at = text.find("{}");
  join_error = text.replace(at, 2, describe(error));
  co_return R{};
}

}  // namespace

CommandHooks default_command_hooks() {
  CommandHooks h;
  h.app_data_dir = []() -> std::expected<fs::path, std::string> {
    auto dir = paths::app_data_dir();
    if (!dir) return std::unexpected("Failed to resolve app data dir: " + dir.error());
    return *dir;
  };
  h.temp_dir = [] { return paths::temp_dir(); };
  h.downloads_dir = [] { return paths::downloads_dir(); };
  h.delete_meeting_job_audio = [](const fs::path&, const std::string& session_id,
                                  const std::optional<std::string>&, const std::optional<std::string>&) {
    detail::log(LogLevel::Warn,
                "[meeting-jobs] No audio clean-up installed; audio of " + session_id + " kept");
  };
  h.spawn_runner_pass = [](const std::optional<std::string>&) {
    detail::log(LogLevel::Debug, "[meeting-jobs] No job runner installed; pass not started");
  };
  h.reveal = [](const fs::path& path) { return opener::reveal(path); };
  return h;
}

void set_command_hooks(CommandHooks given) {
  CommandHooks merged = default_command_hooks();
  if (given.app_data_dir) merged.app_data_dir = std::move(given.app_data_dir);
  if (given.temp_dir) merged.temp_dir = std::move(given.temp_dir);
  if (given.downloads_dir) merged.downloads_dir = std::move(given.downloads_dir);
  if (given.delete_meeting_job_audio)
    merged.delete_meeting_job_audio = std::move(given.delete_meeting_job_audio);
  if (given.spawn_runner_pass) merged.spawn_runner_pass = std::move(given.spawn_runner_pass);
  if (given.reveal) merged.reveal = std::move(given.reveal);
  std::lock_guard lock(hooks_mutex);
  installed_hooks = std::move(merged);
}

boost::asio::awaitable<std::expected<std::vector<MeetingJobSnapshot>, std::string>> list_meeting_jobs() {
  const CommandHooks h = hooks();
  auto dir = h.app_data_dir();
  if (!dir) co_return std::unexpected(dir.error());
  std::optional<std::string> join_error;
  auto jobs =
      co_await blocking([d = *dir] { return list_jobs(d); }, "Meeting jobs list task failed: {}", join_error);
  if (join_error) co_return std::unexpected(*join_error);
  co_return jobs;
}

boost::asio::awaitable<std::expected<std::optional<MeetingJobSnapshot>, std::string>> get_meeting_job(
    std::string session_id) {
  const CommandHooks h = hooks();
  auto dir = h.app_data_dir();
  if (!dir) co_return std::unexpected(dir.error());
  std::optional<std::string> join_error;
  auto job = co_await blocking([d = *dir, session_id] { return get_job(d, session_id); },
                               "Meeting job get task failed: {}", join_error);
  if (join_error) co_return std::unexpected(*join_error);
  co_return job;
}

boost::asio::awaitable<std::expected<void, std::string>> retry_meeting_job(
    std::string session_id, std::optional<std::string> current_workspace_id) {
  const CommandHooks h = hooks();
  auto dir = h.app_data_dir();
  if (!dir) co_return std::unexpected(dir.error());
  std::optional<std::string> join_error;
  auto retried = co_await blocking(
      [d = *dir, session_id, current_workspace_id] { return retry_job(d, session_id, current_workspace_id); },
      "Meeting job retry task failed: {}", join_error);
  if (join_error) co_return std::unexpected(*join_error);
  if (!retried) co_return std::unexpected(retried.error());
  if (*retried) emit_job_changed(**retried);
  h.spawn_runner_pass(current_workspace_id);
  co_return std::expected<void, std::string>{};
}

namespace {

// Steps shared by delete and export once the job is claimed: mark it deleted, remove its audio,
// release the claim, then announce.
boost::asio::awaitable<std::expected<void, std::string>> delete_claimed(const CommandHooks& h,
                                                                        const fs::path& dir,
                                                                        const std::string& session_id,
                                                                        ActiveJobGuard& claim,
                                                                        std::string_view cleanup_kind) {
  std::optional<std::string> join_error;
  auto deleted = co_await blocking([dir, session_id] { return mark_deleted(dir, session_id); },
                                   "Meeting job delete task failed: {}", join_error);
  if (join_error) co_return std::unexpected(*join_error);
  if (!deleted) co_return std::unexpected(deleted.error());
  if (!*deleted) {
    claim.release();
    co_return std::expected<void, std::string>{};
  }
  const MeetingJobSnapshot snapshot = **deleted;
  std::optional<std::string> cleanup_error;
  co_await blocking(
      [cleanup = h.delete_meeting_job_audio, dir, snapshot] {
        cleanup(dir, snapshot.session_id, snapshot.mic_path, snapshot.system_path);
        return true;
      },
      "{}", cleanup_error);
  if (cleanup_error) {
    detail::log(LogLevel::Warn, "[meeting-jobs] " + std::string(cleanup_kind) +
                                    " cleanup task panicked for " + session_id +
                                    " (non-fatal): " + *cleanup_error);
  }
  claim.release();
  emit_job_changed(snapshot);
  co_return std::expected<void, std::string>{};
}

}  // namespace

boost::asio::awaitable<std::expected<void, std::string>> delete_meeting_job(std::string session_id) {
  const CommandHooks h = hooks();
  auto dir = h.app_data_dir();
  if (!dir) co_return std::unexpected(dir.error());
  auto claim = try_claim_job(session_id);
  if (!claim) co_return std::unexpected(kJobBusyText);
  co_return co_await delete_claimed(h, *dir, session_id, *claim, "delete");
}

boost::asio::awaitable<std::expected<void, std::string>> export_meeting_job_audio(std::string session_id,
                                                                                  std::string file_part) {
  const CommandHooks h = hooks();
  auto dir = h.app_data_dir();
  if (!dir) co_return std::unexpected(dir.error());
  auto claim = try_claim_job(session_id);
  if (!claim) co_return std::unexpected(kJobBusyText);

  std::optional<std::string> join_error;
  auto job = co_await blocking([d = *dir, session_id] { return get_job(d, session_id); },
                               "Meeting job load task failed: {}", join_error);
  if (join_error) co_return std::unexpected(*join_error);
  if (!job) co_return std::unexpected(job.error());
  if (!*job) co_return std::unexpected(kRecoveryGoneText);
  if (!(*job)->mic_path || !(*job)->system_path) co_return std::unexpected(kAudioGoneText);

  const std::string part = sanitize_download_file_part(file_part);
  auto copied = co_await blocking(
      [h, d = *dir, mic = *(*job)->mic_path, system = *(*job)->system_path,
       part]() -> std::expected<void, std::string> {
        // Without a temporary directory there is no containment root: the copy refuses.
        auto temp = h.temp_dir();
        if (!temp) return std::unexpected(kExportRefusedText);
        auto found = h.downloads_dir();
        const fs::path downloads =
            found ? *found : fs::path();  // empty: "Could not find downloads directory"
        const AudioRoots roots{*temp, d};
        auto mic_copy = copy_contained_audio_to_downloads(roots, downloads, mic, part + "-microphone.opus");
        if (!mic_copy) return std::unexpected(mic_copy.error());
        auto system_copy =
            copy_contained_audio_to_downloads(roots, downloads, system, part + "-system-audio.opus");
        if (!system_copy) return std::unexpected(system_copy.error());
        // Both copies are flushed; their names must be durable too before the originals go.
        if (auto synced = sync_directory(system_copy->parent_path()); !synced) {
          return std::unexpected("Failed to flush Downloads folder: " + synced.error());
        }
        return {};
      },
      "Meeting export copy task failed: {}", join_error);
  if (join_error) co_return std::unexpected(*join_error);
  if (!copied) co_return std::unexpected(copied.error());

  co_return co_await delete_claimed(h, *dir, session_id, *claim, "export");
}

boost::asio::awaitable<std::expected<void, std::string>> reveal_meeting_job_audio(std::string session_id) {
  const CommandHooks h = hooks();
  auto dir = h.app_data_dir();
  if (!dir) co_return std::unexpected(dir.error());
  std::optional<std::string> join_error;
  auto job = co_await blocking([d = *dir, session_id] { return get_job(d, session_id); },
                               "Meeting job load task failed: {}", join_error);
  if (join_error) co_return std::unexpected(*join_error);
  if (!job) co_return std::unexpected(job.error());
  if (!*job) co_return std::unexpected(kRecoveryGoneText);
  const std::optional<std::string> chosen = (*job)->mic_path ? (*job)->mic_path : (*job)->system_path;
  if (!chosen) co_return std::unexpected(kAudioGoneText);
  std::error_code ec;
  (void)fs::status(*chosen, ec);
  if (ec) co_return std::unexpected(kAudioGoneText);
  auto revealed = co_await blocking([reveal = h.reveal, path = fs::path(*chosen)] { return reveal(path); },
                                    "Could not reveal audio file: {}", join_error);
  if (join_error) co_return std::unexpected(*join_error);
  if (!revealed) co_return std::unexpected("Could not reveal audio file: " + revealed.error());
  co_return std::expected<void, std::string>{};
}

}  // namespace zarn::meeting_jobs
