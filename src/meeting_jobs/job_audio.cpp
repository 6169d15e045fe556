#include "meeting_jobs/job_audio.hpp"

#include <system_error>

#include "meeting_jobs/audio_export.hpp"
#include "meeting_jobs/log.hpp"
#include "meeting_jobs/store.hpp"

namespace zarn::meeting_jobs {

namespace {

namespace fs = std::filesystem;
using detail::LogLevel;

}  // namespace

std::optional<fs::path> canonical_meeting_audio_root(const fs::path& app_data_dir) {
  std::error_code ec;
  const fs::path app_data = fs::canonical(app_data_dir, ec);
  if (ec) return std::nullopt;
  const fs::path root = fs::canonical(app_data / "meeting-audio", ec);
  if (ec) return std::nullopt;
  if (!strictly_inside(root, app_data)) {
    detail::log(LogLevel::Warn,
                "[meeting-actor] Ignoring meeting-audio root outside app data dir (symlink escape?): " +
                    root.string());
    return std::nullopt;
  }
  return root;
}

void remove_attempt_dir_if_contained(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) return;
  if (fs::is_symlink(status)) {
    detail::log(LogLevel::Warn, "[meeting-actor] Skipping symlinked attempt entry " + path.string());
    return;
  }
  if (!fs::is_directory(status)) return;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return;
  if (!strictly_inside(canonical, root)) {
    detail::log(
        LogLevel::Warn,
        "[meeting-actor] Refusing to remove attempt dir outside meeting-audio root: " + path.string());
    return;
  }
  // Links inside the folder go as links; what they point to stays.
  fs::remove_all(canonical, ec);
  if (ec) {
    detail::log(LogLevel::Warn, "[meeting-actor] Failed to remove stale attempt dir " + canonical.string() +
                                    ": " + ec.message());
  }
}

void delete_meeting_job_audio(const fs::path& app_data_dir, const std::string& session_id,
                              const std::optional<std::string>& mic_path,
                              const std::optional<std::string>& system_path) {
  const auto root = canonical_meeting_audio_root(app_data_dir);
  if (!root) {
    detail::log(LogLevel::Debug,
                "[meeting-jobs] No meeting-audio folder; no audio to remove for " + session_id);
    return;
  }
  for (const auto* audio : {&mic_path, &system_path}) {
    if (!*audio) continue;
    std::error_code ec;
    const fs::path canonical = fs::canonical(fs::path(**audio), ec);
    if (ec || !strictly_inside(canonical, *root)) continue;
    // The first component beneath the root is the session folder; both tracks usually share it,
    // and the second removal then finds nothing.
    const fs::path session_dir = *root / *canonical.lexically_relative(*root).begin();
    remove_attempt_dir_if_contained(session_dir, *root);
  }
}

void JobStore::delete_job_audio(const std::string& session_id, const std::optional<std::string>& mic_path,
                                const std::optional<std::string>& system_path) const {
  if (!paths_.app_data_dir) {
    detail::log(LogLevel::Warn,
                "[meeting-jobs] Audio of " + session_id + " kept: " + paths_.app_data_dir.error());
    return;
  }
  delete_meeting_job_audio(*paths_.app_data_dir, session_id, mic_path, system_path);
}

}  // namespace zarn::meeting_jobs
