/*
 * Brings back recordings that an interrupted run left in the temporary folder, where each session
 * has a recovery folder with a manifest. The recovery pass walks these folders and, going by the
 * manifest's status and the files still present, encodes the raw tracks again, finishes moving
 * encoded ones to the app data folder, or leaves the folder alone. Listing reads the same
 * manifests but accepts only finalized or recovered ones, so a session still marked as recording
 * appears only after a recovery pass. Importing turns that list into jobs for sessions that have
 * none.
 */
#include <algorithm>
#include <cctype>
#include <system_error>

#include "base/fs/fs.hpp"
#include "base/paths/audio_folders.hpp"
#include "meeting_audio/meeting_audio.hpp"
#include "meeting_jobs/audio_export.hpp"
#include "meeting_jobs/job_audio.hpp"
#include "meeting_storage/live_encoding.hpp"
#include "meeting_storage/log.hpp"
#include "meeting_storage/storage.hpp"

namespace zarn::meeting_storage {
namespace {

namespace stdfs = std::filesystem;
using logging::Level;
using meeting_types::RecoveredMeetingRecording;

// Returned after the whole pass has run; the log holds the reason for each folder.
constexpr std::string_view kIncompleteText = "Could not recover all recording audio.";

void log_recovery(Level level, const std::string& message) {
  detail::log(level, detail::kRecoveryTarget, message);
}

// Looks at the entry itself, so a link to a regular file does not count as one. A missing file or
// a failed lookup gives false as well.
bool is_regular(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::is_regular_file(stdfs::symlink_status(path, ec));
}

// Missing files, links and files whose size cannot be read count as 0, which lets the caller treat
// them like empty tracks.
std::uintmax_t size_or_zero(const stdfs::path& path) {
  std::error_code ec;
  if (!is_regular(path)) return 0;
  const auto size = stdfs::file_size(path, ec);
  return ec ? 0 : size;
}

bool inside(const stdfs::path& canonical, const stdfs::path& dir) {
  return paths::strictly_inside(canonical, dir);
}

// The folders a manifest's paths may name, canonical.
struct ManifestRoots {
  stdfs::path temp;
  // Empty when there is no app data dir or its audio root does not resolve. Manifest paths are
  // then looked up with the temporary folder alone.
  std::optional<stdfs::path> audio;

  // Any failure to resolve becomes an empty value; callers only need to know whether there is a
  // file to work with.
  std::optional<stdfs::path> file(const std::optional<std::string>& stored,
                                  std::string_view session_id) const {
    auto found = resolve_manifest_file(stored, session_id, temp, audio);
    return found ? std::optional<stdfs::path>(std::move(*found)) : std::nullopt;
  }
};

// A manifest names its own folder: file names are built from the identifier, so one that is not
// a plain identifier, or another folder's, could write anywhere.
Result<void> check_identity(const MeetingRecoveryMetadata& manifest, const stdfs::path& dir) {
  // Both tests are needed: a folder meet_a whose manifest names meet_b is refused although both
  // may be plain identifiers.
  if (!meeting_jobs::is_recovery_session_id(manifest.session_id) ||
      manifest.session_id != dir.filename().string()) {
    return std::unexpected("Skipping recovery folder " + dir.string() + ": its manifest names session \"" +
                           manifest.session_id + "\"");
  }
  return {};
}

}  // namespace

// An Incomplete folder does not stop the pass, so one damaged manifest cannot hold back the other
// sessions; it only turns the final result into an error. An error result from recover_session
// does stop it, through TRY.
Result<void> MeetingStorage::recover_orphaned_meeting_recordings(const std::function<void()>& progress) {
  const stdfs::path temp = TRY(temp_recording_dir());
  const stdfs::path root = temp / kRecoveryRootName;
  std::error_code ec;
  const auto root_status = stdfs::symlink_status(root, ec);
  // Having no recovery root is the ordinary case when nothing was left behind, so it counts as
  // success.
  if (ec || !stdfs::exists(root_status)) return {};
  if (stdfs::is_symlink(root_status)) {
    return std::unexpected("Failed to read recovery root " + root.string() + ": Refusing symbolic link");
  }
  // The entries are collected before any is handled, because recover_session may delete a folder,
  // and a directory iterator gives no promise about entries that change while it runs.
  std::vector<stdfs::path> entries;
  stdfs::directory_iterator it(root, ec);
  if (ec) return std::unexpected("Failed to read recovery root " + root.string() + ": " + ec.message());
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // A failed increment also turns the iterator into the end iterator, so the loop may stop without
  // reaching its own test. The error is therefore looked at once more here.
  if (ec) return std::unexpected("Failed to iterate recovery dir entry: " + ec.message());
  bool incomplete = false;
  for (const auto& dir : entries) {
    const auto status = stdfs::symlink_status(dir, ec);
    if (ec) return std::unexpected("Failed to read recovery dir entry type: " + ec.message());
    // symlink_status reports a link as a link, so linked folders are passed over along with loose
    // files.
    if (!stdfs::is_directory(status)) continue;
    if (TRY(recover_session(temp, dir, progress)) == SessionOutcome::Incomplete) incomplete = true;
  }
  if (incomplete) return std::unexpected(std::string(kIncompleteText));
  return {};
}

// Handles one folder, starting from whatever point the interrupted run had reached. Trouble with
// this folder alone is mostly logged and expressed as an outcome, while an error result ends the
// pass for the remaining folders too.
Result<MeetingStorage::SessionOutcome> MeetingStorage::recover_session(
    const stdfs::path& temp, const stdfs::path& dir, const std::function<void()>& progress) {
  const stdfs::path manifest_path = dir / kManifestName;
  // A durable write cut short leaves its hidden temporary file beside the manifest.
  (void)fs::remove_replace_leftovers(manifest_path);
  auto text = read_manifest_text(manifest_path);
  // Without a manifest there are no sample rates or status to work from, so the folder is left as
  // it is and does not count as incomplete. Other read failures do count.
  if (!text && text.error().kind == ManifestRead::Missing) return SessionOutcome::Done;
  // Starts as an error so that read and parse failures share the exit below. When the text was
  // read, the empty message is replaced by the parse result at once.
  Result<MeetingRecoveryMetadata> manifest =
      std::unexpected(text ? std::string() : "Failed to read recovery metadata: " + text.error().message);
  if (text) {
    manifest = parse_manifest(*text);
    if (!manifest) manifest = std::unexpected("Failed to parse recovery metadata: " + manifest.error());
  }
  if (!manifest) {
    log_recovery(Level::Error, "[meeting-actor] Failed to read recovery metadata " + manifest_path.string() +
                                   ": " + manifest.error());
    return SessionOutcome::Incomplete;
  }
  if (auto identity = check_identity(*manifest, dir); !identity) {
    log_recovery(Level::Error, "[meeting-actor] " + identity.error());
    return SessionOutcome::Incomplete;
  }
  const std::string id = manifest->session_id;
  const MeetingRecoverySession session{.session_id = id,
                                       .session_dir = dir,
                                       .metadata_path = manifest_path,
                                       .mic_pcm_path = dir / kMicPcmName,
                                       .system_pcm_path = dir / kSystemPcmName,
                                       .config = manifest->config,
                                       .mic_sample_rate = manifest->mic_sample_rate,
                                       .system_sample_rate = manifest->system_sample_rate};
  // Tests for presence only: two empty files still count as present, and their sizes are looked at
  // later.
  const bool pcm_present = is_regular(session.mic_pcm_path) && is_regular(session.system_pcm_path);
  std::error_code ec;
  const stdfs::path canonical_temp = stdfs::canonical(temp, ec);
  const auto root =
      dirs_.app_data_dir ? meeting_jobs::canonical_meeting_audio_root(*dirs_.app_data_dir) : std::nullopt;
  // ec still belongs to the canonical call above; if that failed, the path as given is used
  // instead.
  const ManifestRoots roots{ec ? temp : canonical_temp, root};
  const auto mic = roots.file(manifest->mic_path(), id);
  const auto system = roots.file(manifest->system_path(), id);
  const bool recording = manifest->status == kStatusRecording;
  const bool finished = manifest->status == kStatusFinalized || manifest->status == kStatusRecovered;
  // Raw tracks are encoded when the recording never ended, or when a finished manifest has lost a
  // track but both raw files remain. For example, a finalized session with its mic file found, its
  // system file gone and both PCM files present gets both tracks made again.
  if (recording || (finished && (!mic || !system) && pcm_present)) {
    // Both must be empty or missing for the session to be dropped. With 0 bytes of mic and 4096 of
    // system sound, the work goes on.
    if (size_or_zero(session.mic_pcm_path) == 0 && size_or_zero(session.system_pcm_path) == 0) {
      // Nothing was captured: a job would only fail as having no speech.
      log_recovery(Level::Warn,
                   "[meeting-actor] Removing recovery session " + id + " with no captured audio");
      meeting_jobs::remove_session_temp_audio(temp, id);
      // The manifest goes with the folder, so later passes do not meet this session again.
      stdfs::remove_all(dir, ec);
      return SessionOutcome::Done;
    }
    // Called just before the encoding, and only for sessions that need it, so a pass with nothing
    // to encode stays silent.
    if (progress) progress();
    log_recovery(Level::Warn, "[meeting-actor] Recovering orphaned meeting recording session: " + id);
    // Encodings an interrupted stop left are partial, and so are those made while recording;
    // the tracks are encoded again.
    meeting_jobs::remove_session_temp_audio(temp, id);
    for (const auto name : {kLiveMicFile, kLiveSystemFile, kLiveStereoFile}) stdfs::remove(dir / name, ec);
    auto audio = finalize_named(session, id + "_recovered", std::nullopt,
                                MeetingFinalizeOptions{.app_data_dir = dirs_.app_data_dir});
    if (!audio) {
      // The start of the error text picks the log message, so this test depends on the wording
      // finalize_named uses. The outcome is Incomplete either way, and this function leaves the
      // raw files in place.
      if (audio.error().starts_with("Finalized ")) {
        log_recovery(Level::Error, "[meeting-actor] Orphan recovery produced an incomplete pair for " + id +
                                       " (" + audio.error() + "); preserving PCM artifacts");
      } else {
        log_recovery(Level::Error,
                     "[meeting-actor] Failed to recover orphaned session " + id + ": " + audio.error());
      }
      return SessionOutcome::Incomplete;
    }
    // The manifest is read from disk again because the copy held here dates from before
    // finalization. Only the status changes, so the paths stored in the meantime stay.
    TRY(rewrite_manifest(
        manifest_path, [](MeetingRecoveryMetadata& m) { m.status = std::string(kStatusRecovered); },
        "Failed to read recovery metadata: ", "Failed to parse recovery metadata: ",
        "Failed to write recovery metadata: "));
    log_recovery(Level::Warn,
                 "[meeting-actor] Recovered orphaned meeting recording: mic=" + audio->mic_path.string() +
                     " (" + std::to_string(audio->mic_samples) +
                     " samples), system=" + audio->system_path.string() + " (" +
                     std::to_string(audio->system_samples) + " samples), session_dir=" + dir.string());
    return SessionOutcome::Done;
  }
  // A status that is neither recording nor finished is left untouched and not counted as
  // incomplete.
  if (!finished) return SessionOutcome::Done;
  if (!mic || !system) {
    // Audio that is gone is expected once a job has the meeting; without one the meeting is lost.
    const auto job = jobs_.get_job(id);
    // A failed lookup does not show that a job exists, so it falls through to the warning, which
    // then carries the lookup error as well.
    if (job && *job) return SessionOutcome::Done;
    log_recovery(Level::Warn,
                 "[meeting-actor] Recovery folder " + dir.string() +
                     " names audio that cannot be found (mic=" + manifest->mic_path().value_or("none") +
                     ", system=" + manifest->system_path().value_or("none") + ")" +
                     (job ? std::string() : "; job lookup failed: " + job.error()));
    return SessionOutcome::Incomplete;
  }
  std::optional<stdfs::path> stereo = roots.file(manifest->stereo_audio_path, id);
  // The two tracks must lie in the same place. A pair with mic under temp and system under the
  // audio root passes neither test and is left alone.
  const bool in_temp = inside(*mic, roots.temp) && inside(*system, roots.temp);
  const bool in_root = root && inside(*mic, *root) && inside(*system, *root);
  // A manifest naming files elsewhere is not ours to act on; the listing skips it with a warning.
  if (!in_temp && !in_root) return SessionOutcome::Done;
  // A stop cut short after its encodings were whole: finish what it left. Both tracks still here
  // and no stereo file recorded means it ended before the stereo file was made durable, so that
  // is made from them before they go.
  if (pcm_present && !stereo) {
    const stdfs::path out = temp / ("meeting_stereo_" + id + ".opus");
    step("encode " + out.string());
    auto encoded = meeting_audio::write_stereo_ogg_opus_from_pcm_files(
        session.mic_pcm_path, session.mic_sample_rate, session.system_pcm_path, session.system_sample_rate, 0,
        0, out);
    // The new file's path is resolved like a stored one, so the tests below compare canonical
    // paths. If keep_stereo gives false, stereo stays empty and the work goes on with the two
    // tracks.
    if (keep_stereo(session, temp, out, std::move(encoded))) stereo = roots.file(out.string(), id);
  }
  // The raw files go only after the stereo file has been tried, because it is made from them. One
  // leftover is reason enough to call this, as the clean-up accepts that the other is missing.
  if (is_regular(session.mic_pcm_path) || is_regular(session.system_pcm_path)) cleanup_pcm_artifacts(session);
  if (in_temp) {
    // With no app data dir there is nowhere to move the pair. It stays in the temporary folder,
    // where the listing can still find it.
    if (!dirs_.app_data_dir) return SessionOutcome::Done;
    const auto audio = persist_finalized(
        id, manifest_path, dirs_.app_data_dir,
        FinalizedMeetingAudio{.mic_path = *mic,
                              .system_path = *system,
                              .stereo_path = stereo && inside(*stereo, roots.temp) ? stereo : std::nullopt},
        JobOfSession::MayExist);
    // A stereo file the cut-short stop made but never recorded is not needed any more.
    const auto now_root = meeting_jobs::canonical_meeting_audio_root(*dirs_.app_data_dir);
    // The returned paths tell whether the move took place. If a stereo file stayed behind in temp,
    // removing the session's temporary audio would take that file too, so nothing is removed then.
    const bool persisted = now_root && inside(audio.mic_path, *now_root) &&
                           (!audio.stereo_path || inside(*audio.stereo_path, *now_root));
    if (persisted) meeting_jobs::remove_session_temp_audio(temp, id);
    return SessionOutcome::Done;
  }
  // The pair is already under the audio root here, so the mic track's folder is the attempt to
  // keep and the place for a late stereo copy.
  const stdfs::path attempt = mic->parent_path();
  if (stereo && inside(*stereo, roots.temp)) {
    // The copy is adopted only once the manifest names it. If either step fails, stereo keeps its
    // temporary path, and the test further down then spares the temporary files.
    auto copy = persist_stereo_into_attempt(attempt, *stereo);
    if (copy && record_manifest_stereo_path(manifest_path, *copy)) stereo = copy;
  }
  // The job of a stop that could not persist still names the temporary files: it follows the
  // copies before those go.
  step("job audio " + id);
  if (auto repointed =
          jobs_.repoint_job_audio(id, mic->string(), system->string(),
                                  stereo ? std::optional<std::string>(stereo->string()) : std::nullopt);
      !repointed) {
    // The job may still name the temporary files, so they are kept. The manifest stays finished,
    // which brings a later pass to this step again.
    log_recovery(Level::Error, "[meeting-actor] Keeping temp audio of " + id +
                                   ": could not point its job at the persisted copies: " + repointed.error());
    return SessionOutcome::Done;
  }
  // Copies of a session already persisted, unless the stereo file could only stay where it is.
  if (!stereo || !inside(*stereo, roots.temp)) meeting_jobs::remove_session_temp_audio(temp, id);
  // Comes last, when the job has been pointed at this attempt and other attempts of the session
  // are no longer needed.
  cleanup_stale_attempt_dirs(*root / id, attempt, *root);
  return SessionOutcome::Done;
}

// Changes no manifest, audio or job. Manifests that cannot be read or parsed, or whose tracks do
// not resolve, are skipped silently; a wrong identity or a path outside the permitted folders is
// logged.
Result<std::vector<RecoveredMeetingRecording>> MeetingStorage::list_recovered_meeting_recordings(
    const std::optional<stdfs::path>& app_data_dir) {
  const stdfs::path temp = TRY(temp_recording_dir());
  const stdfs::path root = temp / kRecoveryRootName;
  std::error_code ec;
  const stdfs::path canonical_temp = stdfs::canonical(temp, ec);
  if (ec)
    return std::unexpected("Failed to canonicalize meeting temp directory " + temp.string() + ": " +
                           ec.message());
  std::vector<RecoveredMeetingRecording> out;
  const auto root_status = stdfs::symlink_status(root, ec);
  // A missing recovery root, or a link in its place, gives an empty list and not an error.
  if (ec || !stdfs::is_directory(root_status)) return out;
  const auto audio_root =
      app_data_dir ? meeting_jobs::canonical_meeting_audio_root(*app_data_dir) : std::nullopt;
  const ManifestRoots roots{canonical_temp, audio_root};
  // Each path is tested on its own, so unlike in recover_session a pair split between temp and the
  // audio root is accepted.
  const auto permitted = [&](const stdfs::path& p) {
    return inside(p, canonical_temp) || (audio_root && inside(p, *audio_root));
  };
  stdfs::directory_iterator it(root, ec);
  if (ec) return std::unexpected("Failed to read meeting recovery manifests: " + ec.message());
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected("Failed to read recovery entry: " + ec.message());
    const auto status = stdfs::symlink_status(it->path(), ec);
    if (ec) return std::unexpected("Failed to read recovery entry type: " + ec.message());
    if (!stdfs::is_directory(status)) continue;
    auto text = read_manifest_text(it->path() / kManifestName);
    if (!text) continue;
    auto manifest = parse_manifest(*text);
    if (!manifest) continue;
    if (auto identity = check_identity(*manifest, it->path()); !identity) {
      log_recovery(Level::Error, "[meeting-actor] " + identity.error());
      continue;
    }
    // Other states have no finished pair to offer; a session marked as recording must go through
    // recovery first.
    if (manifest->status != kStatusFinalized && manifest->status != kStatusRecovered) continue;
    const auto mic = roots.file(manifest->mic_path(), manifest->session_id);
    const auto system = roots.file(manifest->system_path(), manifest->session_id);
    if (!mic || !system) continue;
    if (!permitted(*mic) || !permitted(*system)) {
      log_recovery(
          Level::Warn,
          "[meeting-actor] Ignoring recovery manifest with paths outside the Zarn temp/meeting-audio "
          "directories: " +
              manifest->session_id);
      continue;
    }
    std::optional<std::string> stereo;
    // The recorded path is tried first, then a stereo.opus beside the mic track. The second finds
    // a copy that reached the attempt folder although the manifest was not updated. The first that
    // resolves to a permitted place is used; with none, the field stays empty.
    for (const auto& candidate :
         {manifest->stereo_audio_path,
          std::optional<std::string>((mic->parent_path() / "stereo.opus").string())}) {
      const auto found = roots.file(candidate, manifest->session_id);
      if (found && permitted(*found)) {
        stereo = found->string();
        break;
      }
    }
    out.push_back(RecoveredMeetingRecording{.meeting_session_id = manifest->session_id,
                                            .mic_audio_path = mic->string(),
                                            .system_audio_path = system->string(),
                                            .stereo_audio_path = stereo,
                                            .duration_ms = manifest->duration_ms,
                                            .started_at = manifest->started_at,
                                            .config = manifest->config});
  }
  // Ascending by `startedAt` as text; equal values keep the listing's order.
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Positions are sorted in place of records, so that ties can fall back on the original position.
  // Start times "b", "a", "b" at positions 0, 1, 2 give the order 1, 0, 2.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return out[a].started_at != out[b].started_at ? out[a].started_at < out[b].started_at : a < b;
  });
  std::vector<RecoveredMeetingRecording> sorted;
  sorted.reserve(out.size());
  // Each position occurs once in order, so no record is moved from twice.
  for (const std::size_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

// Returns how many jobs were added. An error stops the loop but leaves the jobs already inserted,
// and a repeated call passes over those sessions.
Result<std::int64_t> MeetingStorage::import_recovery_manifests(const stdfs::path& app_data_dir) {
  const auto recordings = TRY(list_recovered_meeting_recordings(app_data_dir));
  std::int64_t created = 0;
  for (const auto& r : recordings) {
    // all_of is true for an empty range, so an empty identifier is skipped like one made of
    // spaces. The unsigned char parameter matters because isspace is undefined for negative values
    // other than EOF.
    if (std::all_of(r.meeting_session_id.begin(), r.meeting_session_id.end(),
                    [](unsigned char c) { return std::isspace(c) != 0; })) {
      continue;
    }
    if (TRY(jobs_.get_job(r.meeting_session_id))) continue;
    meeting_jobs::MeetingJobRecord record =
        job_record_for(r.meeting_session_id, r.config, now_ms(), "manifest");
    // These are the resolved paths from the listing, not the text stored in the manifest.
    record.mic_path = r.mic_audio_path;
    record.system_path = r.system_audio_path;
    record.stereo_path = r.stereo_audio_path;
    // A job may appear between the lookup above and this insert, so only an insert that reports
    // success is counted.
    if (TRY(jobs_.insert_job_if_absent(record))) ++created;
  }
  return created;
}

Result<void> MeetingStorage::acknowledge_recovered_meeting_recording(const std::string& session_id) {
  // The identifier comes from the caller and has not been matched with a folder, so it is checked
  // before the temporary folder is even looked up.
  if (!meeting_jobs::is_recovery_session_id(session_id)) {
    return std::unexpected(std::string(meeting_jobs::kInvalidRecoverySessionId));
  }
  const stdfs::path temp = TRY(temp_recording_dir());
  return meeting_jobs::acknowledge_recovered_meeting_recording(temp, session_id);
}

}  // namespace zarn::meeting_storage
