/*
 * Removes attempt directories under the meeting-audio root that nothing refers to any longer. One
 * entry point tidies a single session around an attempt to keep, and the other walks every session
 * folder and also applies an age limit. Both first collect canonical paths named by the job table
 * and then skip an attempt that holds one of them; the full sweep adds the paths in each session's
 * recovery manifest. If the job table cannot be read, neither removes anything, and an unreadable
 * manifest keeps its whole session. Deletion itself is left to a helper that is given the root.
 */
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "base/paths/audio_folders.hpp"
#include "meeting_jobs/audio_export.hpp"
#include "meeting_jobs/job_audio.hpp"
#include "meeting_storage/log.hpp"
#include "meeting_storage/storage.hpp"

namespace zarn::meeting_storage {
namespace {

namespace stdfs = std::filesystem;
using logging::Level;

// Equality counts as well, so a reference to the attempt directory itself protects it just as a
// reference to a file in it does.
bool inside_or_equal(const stdfs::path& inner, const stdfs::path& outer) {
  return inner == outer || paths::strictly_inside(inner, outer);
}

// The canonical audio paths a session's manifest protects; an error keeps the whole session.
Result<std::vector<stdfs::path>> manifest_protected(const Result<stdfs::path>& temp,
                                                    const std::string& session_id,
                                                    const stdfs::path& audio_root) {
  // Without a temporary folder no manifest can be consulted, so each session gets this error and
  // the sweep keeps them all.
  const stdfs::path dir = TRY(temp);
  auto text = read_manifest_text(dir / kRecoveryRootName / session_id / kManifestName);
  if (!text) {
    // A missing manifest protects nothing and leaves the decision to the job table and the age
    // limit. Other read failures are errors, because the manifest may still name audio.
    if (text.error().kind == ManifestRead::Missing) return std::vector<stdfs::path>{};
    return std::unexpected("Failed to read recovery manifest: " + text.error().message);
  }
  auto manifest = parse_manifest(*text);
  if (!manifest) return std::unexpected("Failed to parse recovery manifest: " + manifest.error());
  std::vector<stdfs::path> out;
  for (const auto* p :
       {&manifest->mic_audio_path, &manifest->system_audio_path, &manifest->stereo_audio_path}) {
    if (!*p) continue;
    std::error_code ec;
    const stdfs::path canonical_dir = stdfs::canonical(dir, ec);
    auto found = resolve_manifest_file(*p, session_id, ec ? dir : canonical_dir, audio_root);
    // One path that cannot be resolved fails the whole list, since a partial list would leave that
    // audio unprotected.
    if (!found)
      return std::unexpected("Failed to resolve recovery audio: " + **p + ": " + found.error().message());
    out.push_back(std::move(*found));
  }
  return out;
}

// The canonical form of every audio path the job table names; paths gone from disk are dropped.
Result<std::vector<stdfs::path>> job_protected_paths(const meeting_jobs::JobStore& jobs) {
  const auto referenced = TRY(jobs.referenced_audio_paths());
  std::vector<stdfs::path> out;
  for (const auto& p : referenced) {
    std::error_code ec;
    auto canonical = stdfs::canonical(stdfs::path(p), ec);
    if (!ec) out.push_back(std::move(canonical));
  }
  return out;
}

// Both sides must be canonical, or a symlinked parent would hide a match. With the attempt
// `/r/s1/5-0`, a protected `/r/s1/5-0/mic.opus` answers true, while `/r/s1/6-0/mic.opus` does not.
bool holds_any(const stdfs::path& attempt, const std::vector<stdfs::path>& protect) {
  std::error_code ec;
  const stdfs::path canonical = stdfs::canonical(attempt, ec);
  if (ec) return false;
  return std::any_of(protect.begin(), protect.end(),
                     [&](const stdfs::path& p) { return inside_or_equal(p, canonical); });
}

}  // namespace

void MeetingStorage::cleanup_stale_attempt_dirs(const stdfs::path& session_dir, const stdfs::path& keep,
                                                const stdfs::path& root) {
  std::error_code ec;
  stdfs::directory_iterator it(session_dir, ec);
  if (ec) {
    detail::log(Level::Warn, detail::kStorageTarget,
                "[meeting-actor] Failed to scan session audio dir " + session_dir.string() +
                    " for stale attempts: " + ec.message());
    return;
  }
  std::vector<stdfs::path> others;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The comparison is by spelling, not by file identity, so `keep` has to be built from the same
    // `session_dir` text, or the kept attempt lands among the candidates.
    if (it->path() != keep) others.push_back(it->path());
  }
  if (others.empty()) return;
  // An attempt a job still names is never stale, whatever its age.
  const auto protect = job_protected_paths(jobs_);
  if (!protect) {
    detail::log(Level::Warn, detail::kStorageTarget,
                "[meeting-storage] Keeping older attempts in " + session_dir.string() +
                    ": could not read job-referenced paths: " + protect.error());
    return;
  }
  for (const auto& other : others) {
    if (holds_any(other, *protect)) continue;
    step("remove " + other.string());
    meeting_jobs::remove_attempt_dir_if_contained(other, root);
  }
}

std::size_t MeetingStorage::sweep_orphan_attempt_dirs(const stdfs::path& app_data_dir) {
  const auto root = meeting_jobs::canonical_meeting_audio_root(app_data_dir);
  if (!root) return 0;
  const auto referenced = job_protected_paths(jobs_);
  if (!referenced) {
    detail::log(
        Level::Warn, detail::kStorageTarget,
        "[meeting-jobs] Orphan sweep skipped: could not read job-referenced paths: " + referenced.error());
    return 0;
  }
  const std::vector<stdfs::path>& job_protected = *referenced;
  std::error_code ec;
  stdfs::directory_iterator sessions(*root, ec);
  if (ec) {
    detail::log(Level::Warn, detail::kStorageTarget,
                "[meeting-actor] Orphan sweep could not read meeting-audio root " + root->string() + ": " +
                    ec.message());
    return 0;
  }
  // Taken once, before the walk: an attempt written later in the sweep is newer than this and is
  // kept by the age test.
  const auto now = clock_.system_now();
  std::size_t removed = 0;
  for (; sessions != stdfs::directory_iterator(); sessions.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    const auto status = stdfs::symlink_status(sessions->path(), entry_ec);
    // The status is that of the entry itself, so a symlink to a directory is skipped rather than
    // followed.
    if (entry_ec || !stdfs::is_directory(status)) continue;
    const std::string session_id = sessions->path().filename().string();
    auto from_manifest = manifest_protected(dirs_.temp_recording_dir, session_id, *root);
    if (!from_manifest) {
      detail::log(Level::Warn, detail::kStorageTarget,
                  "[meeting-storage] Keeping session " + session_id + ": " + from_manifest.error());
      continue;
    }
    // A fresh copy for each session keeps one manifest's paths from piling up in the next
    // session's list.
    std::vector<stdfs::path> protect = job_protected;
    protect.insert(protect.end(), from_manifest->begin(), from_manifest->end());
    // The names are gathered before anything is deleted, because changing a directory during
    // iteration leaves it unspecified what the iterator still returns.
    std::vector<stdfs::path> attempts;
    for (stdfs::directory_iterator a(sessions->path(), entry_ec);
         !entry_ec && a != stdfs::directory_iterator(); a.increment(entry_ec)) {
      attempts.push_back(a->path());
    }
    for (const auto& attempt : attempts) {
      struct stat st{};
      if (::stat(attempt.c_str(), &st) != 0) continue;
      const auto modified = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      // A time stamp in the future counts as young. An attempt modified 86,399 seconds ago stays;
      // at exactly 86,400 it goes on to the reference check.
      if (modified > now || now - modified < std::chrono::seconds(kOrphanAgeSeconds)) continue;
      if (holds_any(attempt, protect)) continue;
      std::error_code cec;
      const bool existed = stdfs::exists(stdfs::symlink_status(attempt, cec));
      meeting_jobs::remove_attempt_dir_if_contained(attempt, *root);
      // Only an entry that was there before and is gone now counts, so a removal that was refused
      // or failed does not inflate the total.
      if (existed && !stdfs::exists(stdfs::symlink_status(attempt, cec))) ++removed;
    }
  }
  if (removed > 0) {
    detail::log(Level::Info, detail::kStorageTarget,
                "[meeting-actor] Orphan sweep removed " + std::to_string(removed) + " stale attempt dir(s)");
  }
  return removed;
}

}  // namespace zarn::meeting_storage
