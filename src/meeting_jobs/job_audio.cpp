/*
 * Deletes a meeting job's audio, both the persisted session folder under "meeting-audio" and the
 * leftovers in the recording folder, and can point a job's row at new audio paths. A deletion runs
 * through delete_meeting_job_audio, which clears persisted audio first, then temporary files, then
 * the recovery folder. Persisted paths come from the caller, so each is resolved and checked
 * against the canonical root before its folder goes; temporary and recovery names are built from a
 * checked session identifier instead. A problem in one deletion step is logged and does not stop
 * the next.
 */
#include "meeting_jobs/job_audio.hpp"

#include <system_error>

#include "base/db/db.hpp"
#include "base/paths/audio_folders.hpp"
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
  // Both sides are canonical here, so a link in the data folder's own path does not make the
  // comparison fail, while a linked "meeting-audio" shows its real place.
  if (!paths::strictly_inside(root, app_data)) {
    detail::log(LogLevel::Warn,
                "[meeting-actor] Ignoring meeting-audio root outside app data dir (symlink escape?): " +
                    root.string());
    return std::nullopt;
  }
  return root;
}

void remove_attempt_dir_if_contained(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  // Looks at the entry itself, before canonical() below resolves links and hides that `path` was
  // one.
  const auto status = fs::symlink_status(path, ec);
  if (ec) return;
  if (fs::is_symlink(status)) {
    detail::log(LogLevel::Warn, "[meeting-actor] Skipping symlinked attempt entry " + path.string());
    return;
  }
  if (!fs::is_directory(status)) return;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return;
  // Catches a link higher up in `path`, and refuses `root` itself because the containment is
  // strict; `root` must already be canonical for this to hold.
  if (!paths::strictly_inside(canonical, root)) {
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

namespace {

void remove_persisted_session_audio(const fs::path& app_data_dir, const std::string& session_id,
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
    // canonical() needs an existing file, so a track that is already gone is skipped, and its
    // session folder is not looked for by way of that track.
    const fs::path canonical = fs::canonical(fs::path(**audio), ec);
    if (ec || !paths::strictly_inside(canonical, *root)) continue;
    // The first component beneath the root is the session folder; both tracks usually share it,
    // and the second removal then finds nothing.
    const fs::path session_dir = *root / *canonical.lexically_relative(*root).begin();
    // For root/meet_1/a/mic.opus the folder is root/meet_1. A file lying directly in the root
    // yields its own path, which the callee leaves alone because it is not a folder.
    remove_attempt_dir_if_contained(session_dir, *root);
  }
}

}  // namespace

// Keeps separators and dots out of names joined to a folder: "meet_a1" passes, "meet_../x" fails
// at the first dot. The bare prefix "meet_" has five characters and passes.
bool is_recovery_session_id(std::string_view session_id) {
  if (session_id.size() <= 4 || !session_id.starts_with("meet_")) return false;
  for (const char c : session_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<void> acknowledge_recovered_meeting_recording(const fs::path& recording_dir,
                                                     const std::string& session_id) {
  if (!is_recovery_session_id(session_id)) return std::unexpected(std::string(kInvalidRecoverySessionId));
  const fs::path target = recording_dir / "meeting-recovery" / session_id;
  std::error_code ec;
  (void)fs::symlink_status(target, ec);
  if (ec) return {};
  // A link planted under the name goes as a link; what it points to stays.
  fs::remove_all(target, ec);
  if (ec) {
    return std::unexpected("Failed to acknowledge meeting recovery manifest " + session_id + ": " +
                           ec.message());
  }
  return {};
}

void remove_session_temp_audio(const fs::path& recording_dir, const std::string& session_id) {
  if (!is_recovery_session_id(session_id)) return;
  for (const char* track : {"mic", "system", "stereo"}) {
    for (const char* suffix : {"", "_recovered"}) {
      // For "meet_1" the microphone names are "meeting_mic_meet_1.opus" and
      // "meeting_mic_meet_1_recovered.opus"; three tracks and two suffixes give six candidates,
      // and missing ones are skipped.
      const fs::path file =
          recording_dir / ("meeting_" + std::string(track) + "_" + session_id + suffix + ".opus");
      std::error_code ec;
      if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
      // remove() returns false without an error when the file vanished after the look, so only a
      // set `ec` is worth a warning.
      if (!fs::remove(file, ec) && ec) {
        detail::log(LogLevel::Warn,
                    "[meeting-jobs] Failed to remove temporary audio " + file.string() + ": " + ec.message());
      }
    }
  }
}

void delete_meeting_job_audio(const fs::path& app_data_dir, const std::string& session_id,
                              const std::optional<std::string>& mic_path,
                              const std::optional<std::string>& system_path,
                              const std::optional<fs::path>& recording_dir) {
  remove_persisted_session_audio(app_data_dir, session_id, mic_path, system_path);
  // Without a recording folder the persisted audio above is already gone, and only the temporary
  // and recovery steps drop out.
  if (!recording_dir) return;
  remove_session_temp_audio(*recording_dir, session_id);
  // Also without a meeting-audio folder: the recovery folder would otherwise bring the meeting
  // back as a job at the next start.
  if (auto acked = acknowledge_recovered_meeting_recording(*recording_dir, session_id); !acked) {
    detail::log(LogLevel::Warn, "[meeting-actor] delete_meeting_job_audio: manifest ack failed for " +
                                    session_id + " (non-fatal): " + acked.error());
  }
}

// IS NOT compares NULL as a value, so a row whose mic_path is NULL still counts as different from
// a new path, where <> would skip it. An absent `stereo` keeps the stored one and is no change by
// itself. The answer is false both for an unknown session and for paths already in place, and
// updated_at then stays as it was.
Result<bool> JobStore::repoint_job_audio(const std::string& session_id, const std::string& mic,
                                         const std::string& system,
                                         const std::optional<std::string>& stereo) const {
  auto conn = TRY(open_connection());
  auto changed = conn.execute(
      "UPDATE meeting_jobs SET mic_path = ?2, system_path = ?3, stereo_path = coalesce(?4, stereo_path), "
      "updated_at = ?5 WHERE session_id = ?1 AND (mic_path IS NOT ?2 OR system_path IS NOT ?3 OR "
      "(?4 IS NOT NULL AND stereo_path IS NOT ?4))",
      session_id, mic, system, stereo, now_ms());
  if (!changed) return std::unexpected("Failed to repoint meeting job audio: " + changed.error().text());
  return *changed > 0;
}

void JobStore::delete_job_audio(const std::string& session_id, const std::optional<std::string>& mic_path,
                                const std::optional<std::string>& system_path) const {
  // Without the data folder nothing is removed, not even temporary files; without the recording
  // folder the persisted audio still goes.
  if (!paths_.app_data_dir) {
    detail::log(LogLevel::Warn,
                "[meeting-jobs] Audio of " + session_id + " kept: " + paths_.app_data_dir.error());
    return;
  }
  delete_meeting_job_audio(
      *paths_.app_data_dir, session_id, mic_path, system_path,
      paths_.recording_dir ? std::optional<fs::path>(*paths_.recording_dir) : std::nullopt);
}

}  // namespace zarn::meeting_jobs
