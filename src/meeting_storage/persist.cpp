/*
 * Copies a finished meeting's two tracks from temporary files into a session folder under the app
 * data dir's meeting-audio root, and syncs them to disk before handing back their paths. Each call
 * writes into a newly made attempt folder, so a repeated try does not overwrite an earlier copy. A
 * stereo file can be added to that folder afterwards, and its failure costs only the stereo file.
 * Deleting the sources is a separate call that does not check for the copies, so it must come
 * after a persist that succeeded.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fs/fs.hpp"
#include "base/paths/audio_folders.hpp"
#include "meeting_jobs/audio_export.hpp"
#include "meeting_jobs/job_audio.hpp"
#include "meeting_storage/files.hpp"
#include "meeting_storage/log.hpp"
#include "meeting_storage/storage.hpp"

namespace zarn::meeting_storage {
namespace {

namespace stdfs = std::filesystem;
using logging::Level;

// Bounds the search for a free folder name, so a run of taken names ends in an error and not in an
// endless loop.
constexpr int kAttemptTries = 64;

}  // namespace

Result<PersistedMeetingAudio> MeetingStorage::persist_meeting_audio(const stdfs::path& app_data_dir,
                                                                    const std::string& session_id,
                                                                    const stdfs::path& mic_source,
                                                                    const stdfs::path& system_source) {
  // The identifier names a folder here: one that is not a plain name could point anywhere.
  if (!meeting_jobs::is_recovery_session_id(session_id)) {
    return std::unexpected("Refusing to persist meeting audio: invalid session id " + session_id);
  }
  const stdfs::path audio_dir = app_data_dir / "meeting-audio";
  std::error_code ec;
  stdfs::create_directories(audio_dir, ec);
  if (ec) return std::unexpected("Failed to create meeting-audio dir: " + ec.message());
  // Resolved only now that the folder has been created. An empty result ends the call before
  // anything is made for the session.
  const auto root = meeting_jobs::canonical_meeting_audio_root(app_data_dir);
  if (!root) {
    return std::unexpected("Refusing to persist meeting audio: " + audio_dir.string() +
                           " is not strictly beneath the app data dir");
  }
  // The containment test below compares this with a canonical attempt path. If the data folder is
  // reached through a link, the unresolved form would not be a prefix of it.
  const stdfs::path app_data = stdfs::canonical(app_data_dir, ec);
  if (ec)
    return std::unexpected("Failed to canonicalize app data dir " + app_data_dir.string() + ": " +
                           ec.message());
  const stdfs::path session_dir = *root / session_id;
  stdfs::create_directories(session_dir, ec);
  if (ec)
    return std::unexpected("Failed to create session audio dir " + session_dir.string() + ": " +
                           ec.message());
  // create_directories accepts an existing link to a folder, so the entry itself is examined here.
  // Following it would put the audio outside the root.
  if (stdfs::is_symlink(stdfs::symlink_status(session_dir, ec))) {
    return std::unexpected("Refusing to persist meeting audio: session dir " + session_dir.string() +
                           " is a symlink");
  }
  std::optional<stdfs::path> attempt;
  for (int i = 0; i < kAttemptTries && !attempt; ++i) {
    // The counter moves on with each try, so names differ even within one millisecond: at 5000 ms,
    // counts 4 and 5 give 5000-4 and 5000-5.
    const std::uint64_t n = attempt_dir_counter_.fetch_add(1);
    const stdfs::path candidate = session_dir / (std::to_string(now_ms()) + "-" + std::to_string(n));
    // mkdir fails when the name exists, so success means the folder is new and belongs to this
    // call. Only EEXIST is worth another name; other errors end the search.
    if (sys_.mkdir(candidate.c_str(), 0700) == 0) {
      attempt = candidate;
    } else if (errno != EEXIST) {
      return std::unexpected("Failed to create attempt dir " + candidate.string() + ": " +
                             fs::os_error_text(errno));
    }
  }
  if (!attempt) {
    return std::unexpected("Failed to allocate a unique attempt dir under " + session_dir.string() +
                           " after " + std::to_string(kAttemptTries) + " tries");
  }
  const stdfs::path attempt_dir = stdfs::canonical(*attempt, ec);
  if (ec) {
    // The text is built before the removal, which overwrites ec.
    const std::string text = "Failed to canonicalize attempt dir " + attempt->string() + ": " + ec.message();
    stdfs::remove(*attempt, ec);
    return std::unexpected(text);
  }
  if (!paths::strictly_inside(attempt_dir, app_data)) {
    stdfs::remove(*attempt, ec);
    return std::unexpected("Refusing to persist meeting audio: attempt dir " + attempt_dir.string() +
                           " is not strictly beneath the app data dir");
  }
  PersistedMeetingAudio out{.mic_path = attempt_dir / "mic.opus",
                            .system_path = attempt_dir / "system.opus",
                            .session_dir = session_dir,
                            .attempt_dir = attempt_dir,
                            .root = *root};
  // TRY leaves the lambda at the first failed step, so one place below can undo the attempt for
  // all of them.
  auto copied = [&]() -> Result<void> {
    step("copy " + out.mic_path.string());
    TRY(copy_and_verify(mic_source, out.mic_path, sys_));
    step("copy " + out.system_path.string());
    TRY(copy_and_verify(system_source, out.system_path, sys_));
    TRY(durable_fsync_file(out.mic_path));
    TRY(durable_fsync_file(out.system_path));
    // Files, then each folder up to the data folder, so every new name survives a power cut.
    TRY(durable_fsync_dir(attempt_dir));
    TRY(durable_fsync_dir(session_dir));
    TRY(durable_fsync_dir(*root));
    TRY(durable_fsync_dir(app_data));
    return {};
  }();
  if (!copied) {
    // A single good track is not returned: the pair is given up together with its folder.
    meeting_jobs::remove_attempt_dir_if_contained(attempt_dir, *root);
    return std::unexpected(copied.error());
  }
  return out;
}

// Returns an empty value and not an error, because the two tracks already in the folder remain
// usable without the stereo file.
std::optional<stdfs::path> MeetingStorage::persist_stereo_into_attempt(const stdfs::path& attempt_dir,
                                                                       const stdfs::path& stereo_source) {
  const stdfs::path destination = attempt_dir / "stereo.opus";
  auto copied = [&]() -> Result<void> {
    step("copy " + destination.string());
    TRY(copy_and_verify(stereo_source, destination, sys_));
    TRY(durable_fsync_file(destination));
    TRY(durable_fsync_dir(attempt_dir));
    return {};
  }();
  // A failed copy is unlinked below, since the listing of recordings looks for a stereo.opus
  // beside the mic track and could take a partial one for whole.
  if (copied) return destination;
  detail::log(Level::Warn, detail::kFinalizationTarget,
              "[meeting-actor] Failed to persist stereo archive into attempt dir " + attempt_dir.string() +
                  "; continuing without it: " + copied.error());
  (void)sys_.unlinkat(AT_FDCWD, destination.c_str(), 0);
  return std::nullopt;
}

// A failure is logged and the other source is still tried. A source that is already gone is logged
// too, as ENOENT is not excepted here.
void MeetingStorage::delete_persisted_temp_sources(const stdfs::path& mic_source,
                                                   const stdfs::path& system_source) {
  for (const stdfs::path* source : {&mic_source, &system_source}) {
    step("remove " + source->string());
    if (sys_.unlinkat(AT_FDCWD, source->c_str(), 0) != 0) {
      detail::log(Level::Warn, detail::kFinalizationTarget,
                  "[meeting-actor] Persisted audio but failed to remove temp source " + source->string() +
                      ": " + fs::os_error_text(errno));
    }
  }
}

}  // namespace zarn::meeting_storage
