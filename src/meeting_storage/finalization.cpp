/*
 * Turns the raw tracks of a stopped recording into Opus files and moves them from the temporary
 * folder to permanent storage. The two tracks are essential and their failure fails the call,
 * while the stereo mix is optional and its loss is only logged. Files encoded during the recording
 * are reused, and the rest is encoded from raw PCM. Data is deleted only after its replacement is
 * in place: raw PCM once both encoded tracks exist, temporary Opus files once the manifest, and a
 * job if there may be one, point to the persisted copies. If persisting fails, the temporary files
 * stay and are returned as the result.
 */
#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <system_error>

#include "meeting_audio/meeting_audio.hpp"
#include "meeting_storage/files.hpp"
#include "meeting_storage/live_encoding.hpp"
#include "meeting_storage/log.hpp"
#include "meeting_storage/storage.hpp"

namespace zarn::meeting_storage {
namespace {

namespace stdfs = std::filesystem;
using logging::Level;

// Uses symlink_status, so a link does not pass even when it points to a regular file; a missing
// path or a failed lookup gives false as well.
bool is_regular(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::is_regular_file(stdfs::symlink_status(path, ec));
}

void log_finalization(Level level, const std::string& message) {
  detail::log(level, detail::kFinalizationTarget, message);
}

}  // namespace

Result<FinalizedMeetingAudio> MeetingStorage::finalize(const MeetingRecoverySession& session,
                                                       const MeetingFinalizeOptions& options) {
  return finalize_named(session, session.session_id, options.duration_ms, options);
}

// `name` goes into the output file names, while the session's own id is used for logging and
// persisting; finalize passes the id for both. The stereo encoding runs beside the tracks but is
// judged after them, and the raw PCM is not cleaned up until both tracks are confirmed.
Result<FinalizedMeetingAudio> MeetingStorage::finalize_named(const MeetingRecoverySession& session,
                                                             const std::string& name,
                                                             std::optional<std::uint64_t> duration_ms,
                                                             const MeetingFinalizeOptions& options) {
  const std::string& id = session.session_id;
  // The stereo file is encoded beside the two tracks; it is flushed and recorded only after them.
  const auto temp_dir = temp_recording_dir();
  // Without a temporary folder there is no stereo path, yet the call goes on: the error is handed
  // to keep_stereo, which logs it and gives up the stereo file alone.
  const std::optional<stdfs::path> stereo_out =
      temp_dir ? std::optional<stdfs::path>(*temp_dir / ("meeting_stereo_" + name + ".opus")) : std::nullopt;
  // What was encoded while recording needs only its tail; the rest is encoded from the raw tracks.
  LiveEncodedTracks live_tracks;
  std::optional<stdfs::path> live_stereo;
  if (options.live) {
    // Each of the three files succeeds or fails by itself, and one that failed is simply left
    // unset so that it is encoded from PCM below. This has to finish before the async job starts,
    // since that job reads `live_stereo`.
    auto live = options.live->finish(options.mic_head_pad, options.system_head_pad);
    const auto track = [](const Result<LiveMeetingEncoder::Track>& t) {
      return t ? std::optional(std::pair{t->path, t->source_samples}) : std::nullopt;
    };
    live_tracks.mic = track(live.mic);
    live_tracks.system = track(live.system);
    if (live.stereo) live_stereo = *live.stereo;
    const int taken = (live.mic ? 1 : 0) + (live.system ? 1 : 0) + (live.stereo ? 1 : 0);
    log_finalization(Level::Info, "[meeting-storage] " + std::to_string(taken) + " of 3 files of " + id +
                                      " encoded while recording; the stop read " +
                                      std::to_string(live.tail_samples) + " samples");
  }
  if (stereo_out) step("encode " + stereo_out->string());
  // Runs on its own thread while this one finalises the tracks. It captures locals and the raw
  // track paths by reference, so it must be collected before this function returns or cleans up
  // the PCM files.
  auto stereo_encoding = std::async(std::launch::async, [&]() -> Result<std::uint64_t> {
    if (!stereo_out) return std::unexpected(temp_dir.error());
    if (live_stereo) {
      std::error_code ec;
      // The finished live file only needs its final name. If the rename fails, that file is
      // removed and the stereo is encoded afresh from the raw tracks. The 0 returned on success is
      // no sample count; keep_stereo looks only at whether there was an error.
      stdfs::rename(*live_stereo, *stereo_out, ec);
      if (!ec) return 0;
      stdfs::remove(*live_stereo, ec);
    }
    return meeting_audio::write_stereo_ogg_opus_from_pcm_files(
        session.mic_pcm_path, session.mic_sample_rate, session.system_pcm_path, session.system_sample_rate,
        options.mic_head_pad, options.system_head_pad, *stereo_out);
  });
  auto tracks = finalize_to_opus(session, name, duration_ms, live_tracks);
  // Collected before the track result is examined, so that on the failure path the stereo file is
  // no longer being written when it is removed.
  auto stereo_encoded = stereo_encoding.get();
  if (!tracks) {
    std::error_code ec;
    if (stereo_out) stdfs::remove(*stereo_out, ec);
    return std::unexpected(tracks.error());
  }
  const EncodedTracks& encoded = *tracks;
  const std::optional<stdfs::path> stereo =
      keep_stereo(session, temp_dir, stereo_out, std::move(stereo_encoded));
  for (const auto& [track, path] :
       {std::pair{"mic", &encoded.mic_path}, std::pair{"system", &encoded.system_path}}) {
    // The last check before the raw PCM goes: once that is deleted, an encoded track that is
    // missing could not be made again.
    if (!is_regular(*path)) {
      return std::unexpected(std::string("Finalized ") + track + " audio missing after stop (" +
                             path->string() + "); refusing to report success");
    }
  }
  cleanup_pcm_artifacts(session);
  // No job can refer to these files yet, because store_stopped_meeting journals the meeting only
  // after finalize has returned, so there is none to repoint.
  return persist_finalized(id, session.metadata_path, options.app_data_dir,
                           FinalizedMeetingAudio{.mic_path = encoded.mic_path,
                                                 .system_path = encoded.system_path,
                                                 .stereo_path = stereo,
                                                 .mic_samples = encoded.mic_samples,
                                                 .system_samples = encoded.system_samples},
                           JobOfSession::None);
}

// Makes the stereo file durable and records it, or returns nullopt with a warning; it never fails
// the finalisation. `out` must hold a path whenever `temp_dir` holds a folder, because it is
// dereferenced once the folder and the encoding have been checked.
std::optional<stdfs::path> MeetingStorage::keep_stereo(const MeetingRecoverySession& session,
                                                       const Result<stdfs::path>& temp_dir,
                                                       const std::optional<stdfs::path>& out,
                                                       Result<std::uint64_t> encoded) {
  auto made = [&]() -> Result<stdfs::path> {
    const stdfs::path temp = TRY(temp_dir);
    TRY(encoded);
    // The order matters: contents first, then the folder entry, then the manifest, so the manifest
    // does not name a file that a power cut could still take away.
    TRY(durable_fsync_file(*out));
    TRY(durable_fsync_dir(temp));
    TRY(record_manifest_stereo_path(session.metadata_path, *out));
    return *out;
  }();
  if (!made) {
    log_finalization(Level::Warn, "[meeting-storage] Stereo encoding failed for " + session.session_id +
                                      ": " + made.error());
    return std::nullopt;
  }
  if (!is_regular(*made)) {
    log_finalization(Level::Warn, "[meeting-storage] Stereo archive missing for " + session.session_id +
                                      ": " + made->string());
    return std::nullopt;
  }
  return *made;
}

// Always returns audio paths and never an error: the persisted ones when the move is complete,
// otherwise `temp` with its files still in place. The manifest rewrite is the commit point, and
// nothing temporary is deleted before it.
FinalizedMeetingAudio MeetingStorage::persist_finalized(const std::string& id, const stdfs::path& manifest,
                                                        const std::optional<stdfs::path>& app_data_dir,
                                                        FinalizedMeetingAudio temp, JobOfSession job) {
  if (!app_data_dir) {
    log_finalization(Level::Warn,
                     "[meeting-storage] App data unavailable for " + id + "; keeping temp audio");
    return temp;
  }
  auto persisted = persist_meeting_audio(*app_data_dir, id, temp.mic_path, temp.system_path);
  if (!persisted) {
    log_finalization(Level::Error, "[meeting-storage] Failed to persist " + id +
                                       "; keeping temp audio: " + persisted.error());
    return temp;
  }
  auto committed = rewrite_manifest(
      manifest,
      [&](MeetingRecoveryMetadata& m) {
        m.mic_audio_path = persisted->mic_path.string();
        m.system_audio_path = persisted->system_path.string();
        // The manifest now names the Opus copies, so the older WAV entries are cleared and cannot
        // be mistaken for the current audio.
        m.mic_wav_path.reset();
        m.system_wav_path.reset();
      },
      "Failed to read recovery metadata for rewrite: ", "Failed to parse recovery metadata for rewrite: ",
      "Failed to write rewritten recovery metadata: ");
  if (!committed) {
    // The new attempt stays, referenced by nothing; the orphan sweep takes it once a day old.
    log_finalization(Level::Error, "[meeting-storage] Failed to commit " + id +
                                       "; keeping temp audio: " + committed.error());
    return temp;
  }
  FinalizedMeetingAudio out{.mic_path = persisted->mic_path,
                            .system_path = persisted->system_path,
                            .stereo_path = std::nullopt,
                            .mic_samples = temp.mic_samples,
                            .system_samples = temp.system_samples};
  bool stereo_persisted = false;
  // A stereo file that cannot be copied does not undo the commit of the two tracks. The result and
  // the manifest then keep naming the temporary file, which is why it is removed below only when
  // `stereo_persisted` is true.
  if (temp.stereo_path) {
    auto copy = persist_stereo_into_attempt(persisted->attempt_dir, *temp.stereo_path);
    stereo_persisted = copy.has_value();
    out.stereo_path = copy ? *copy : *temp.stereo_path;
    if (auto recorded = record_manifest_stereo_path(manifest, *out.stereo_path); !recorded) {
      log_finalization(Level::Warn,
                       "[meeting-storage] Failed to record stereo path for " + id + ": " + recorded.error());
    }
  }
  // A job made while the files were still temporary follows them before they go; until it does
  // they stay, and the next start finishes the move.
  if (job == JobOfSession::MayExist) {
    step("job audio " + id);
    const auto repointed = jobs_.repoint_job_audio(
        id, out.mic_path.string(), out.system_path.string(),
        out.stereo_path ? std::optional<std::string>(out.stereo_path->string()) : std::nullopt);
    if (!repointed) {
      log_finalization(Level::Error,
                       "[meeting-storage] Keeping temp audio of " + id +
                           ": could not point its job at the persisted copies: " + repointed.error());
      // The job still names the temporary files, so the function returns before the deletions and
      // hands back the same paths that the job holds.
      return temp;
    }
  }
  delete_persisted_temp_sources(temp.mic_path, temp.system_path);
  if (stereo_persisted) {
    step("remove " + temp.stereo_path->string());
    (void)sys_.unlinkat(AT_FDCWD, temp.stereo_path->c_str(), 0);
  }
  // Comes last, when manifest, job and result all refer to the new attempt; the directory passed
  // second is the one in use.
  cleanup_stale_attempt_dirs(persisted->session_dir, persisted->attempt_dir, persisted->root);
  return out;
}

// Finalises the session and fills the capture result with the paths that finalize settled on,
// which may still be temporary ones. A failed finalisation returns before anything is journalled,
// so no job is made for audio that does not exist.
Result<meeting_types::MeetingRecordingResult> MeetingStorage::store_stopped_meeting(
    MeetingRecoverySession session, const MeetingFinalizeOptions& options,
    meeting_types::MeetingRecordingResult capture) {
  const FinalizedMeetingAudio audio = TRY(finalize(session, options));
  capture.meeting_session_id = session.session_id;
  capture.mic_audio_path = audio.mic_path.string();
  capture.system_audio_path = audio.system_path.string();
  capture.stereo_audio_path =
      audio.stereo_path ? std::optional<std::string>(audio.stereo_path->string()) : std::nullopt;
  capture.duration_ms = options.duration_ms;
  // Without a data folder there is no job table; the manifest stays and the next start imports it.
  if (options.app_data_dir) journal_persisted_meeting(*options.app_data_dir, capture, session.config);
  return capture;
}

}  // namespace zarn::meeting_storage
