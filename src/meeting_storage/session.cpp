/*
 * Sets up the recovery folder of a new recording and later turns its raw tracks into durable Opus
 * files. A session begins with two empty PCM files and a manifest marked as recording, so that an
 * interrupted recording can be found again. Finalizing encodes or moves both tracks, syncs them,
 * and only then marks the manifest as finalized; the raw files stay until a separate clean-up
 * call. Manifest updates write the complete text anew, either from the session's values or from
 * the stored manifest with one change applied.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <ctime>
#include <future>
#include <system_error>

#include "base/fs/fs.hpp"
#include "meeting_audio/meeting_audio.hpp"
#include "meeting_storage/files.hpp"
#include "meeting_storage/log.hpp"
#include "meeting_storage/storage.hpp"

namespace zarn::meeting_storage {
namespace {

namespace stdfs = std::filesystem;
using logging::Level;

// Joins UTC time, process id and counter. For 1045 ms after the epoch, process 812 and counter 3,
// t is 1 and the rest is 45, giving meet_19700101_000001_045_812_3. The process id and the counter
// keep names apart when the millisecond is the same.
std::string session_id_at(std::chrono::system_clock::time_point now, std::uint64_t counter) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("meet_{:04}{:02}{:02}_{:02}{:02}{:02}_{:03}_{}_{}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000, ::getpid(), counter);
}

Result<void> create_empty(const stdfs::path& path, const char* what, fs::Syscalls& sys) {
  // O_TRUNC empties a file that is already there, and O_NOFOLLOW makes the call fail on a link
  // instead of writing through it. Mode 0600 limits the recording to its owner.
  const int fd = sys.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(
        fmt::format("Failed to create {} recovery PCM file: {}", what, fs::os_error_text(errno)));
  (void)sys.close(fd);
  return {};
}

}  // namespace

MeetingStorage::MeetingStorage(StorageDirs dirs, meeting_jobs::JobStore& jobs, const runtime::Clock& clock,
                               fs::Syscalls& sys, DurableStep before_step)
    : dirs_(std::move(dirs)), jobs_(jobs), clock_(clock), sys_(sys), before_step_(std::move(before_step)) {}

// An error stored in the configured folder is passed on at each call, so the object can be built
// without one. The folder is created on demand.
Result<stdfs::path> MeetingStorage::temp_recording_dir() const {
  const stdfs::path dir = TRY(dirs_.temp_recording_dir);
  TRY(ensure_dir(dir));
  return dir;
}

// Times before the epoch become 0, which keeps a minus sign out of attempt folder names and job
// times.
std::int64_t MeetingStorage::now_ms() const {
  const auto ms =
      std::chrono::floor<std::chrono::milliseconds>(clock_.system_now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

Result<void> MeetingStorage::durable_fsync_file(const stdfs::path& path) {
  step("fsync " + path.string());
  return fsync_file(path, sys_);
}

Result<void> MeetingStorage::durable_fsync_dir(const stdfs::path& path) {
  step("fsync dir " + path.string());
  return fsync_dir(path, sys_);
}

// The caller gets a session only when its files and manifest have been written and its folders
// synced. A failure on the way returns an error and leaves what was already created.
Result<MeetingRecoverySession> MeetingStorage::create_with_config(
    std::uint32_t mic_sample_rate, std::uint32_t system_sample_rate,
    meeting_types::MeetingRecordingConfig config) {
  const stdfs::path temp = TRY(temp_recording_dir());
  const stdfs::path root = temp / kRecoveryRootName;
  std::error_code ec;
  stdfs::create_directories(root, ec);
  if (ec) return std::unexpected("Failed to create meeting recovery root: " + ec.message());
  // The counter is taken even if a later step fails, so a second try does not reuse the name.
  const std::string id = session_id_at(clock_.system_now(), recovery_session_counter_.fetch_add(1));
  MeetingRecoverySession session{.session_id = id,
                                 .session_dir = root / id,
                                 .metadata_path = root / id / kManifestName,
                                 .mic_pcm_path = root / id / kMicPcmName,
                                 .system_pcm_path = root / id / kSystemPcmName,
                                 .config = std::nullopt,
                                 .mic_sample_rate = mic_sample_rate,
                                 .system_sample_rate = system_sample_rate};
  stdfs::create_directories(session.session_dir, ec);
  if (ec) return std::unexpected("Failed to create meeting recovery session dir: " + ec.message());
  // The raw files come before the manifest, so a manifest marked as recording has both files
  // beside it. If the work stops earlier, recovery passes over a folder without a manifest.
  TRY(create_empty(session.mic_pcm_path, "mic", sys_));
  TRY(create_empty(session.system_pcm_path, "system", sys_));
  // This first manifest has no config but already holds the identifier and the sample rates, which
  // are what recovery needs to encode the tracks.
  TRY(write_metadata(session, kStatusRecording, std::nullopt, std::nullopt, std::nullopt));
  // Syncing the session folder keeps the names of the files in it; syncing the root keeps the name
  // of the session folder itself. Either one alone would not be enough after a power cut.
  TRY(fsync_dir(session.session_dir, sys_));
  TRY(fsync_dir(root, sys_));
  session.config = std::move(config);
  // write_metadata finds the manifest written above and takes over its start time, so this second
  // write adds the config without moving the start.
  TRY(write_metadata(session, kStatusRecording, std::nullopt, std::nullopt, std::nullopt));
  return session;
}

// Builds the manifest from the session and the arguments, and carries over only the start time of
// an existing one. The stereo path is reset to empty, so record_manifest_stereo_path has to come
// after this call.
Result<void> MeetingStorage::write_metadata(const MeetingRecoverySession& session, std::string_view status,
                                            const std::optional<stdfs::path>& mic_audio,
                                            const std::optional<stdfs::path>& system_audio,
                                            std::optional<std::uint64_t> duration_ms) {
  std::string started_at;
  auto existing = read_manifest_text(session.metadata_path);
  if (existing) {
    auto old = parse_manifest(*existing);
    // A manifest that does not parse is not overwritten, as that would replace the real start time
    // with the present one.
    if (!old) return std::unexpected("Failed to read existing recovery metadata: " + old.error());
    started_at = std::move(old->started_at);
  } else if (existing.error().kind == ManifestRead::Missing) {
    started_at = rfc3339_utc(clock_.system_now());
  } else {
    return std::unexpected("Failed to read recovery metadata: " + existing.error().message);
  }
  const auto text = [](const std::optional<stdfs::path>& p) -> std::optional<std::string> {
    if (!p) return std::nullopt;
    return p->string();
  };
  const MeetingRecoveryMetadata manifest{.session_id = session.session_id,
                                         .status = std::string(status),
                                         .started_at = std::move(started_at),
                                         .mic_sample_rate = session.mic_sample_rate,
                                         .system_sample_rate = session.system_sample_rate,
                                         .mic_wav_path = std::nullopt,
                                         .system_wav_path = std::nullopt,
                                         .mic_audio_path = text(mic_audio),
                                         .system_audio_path = text(system_audio),
                                         .stereo_audio_path = std::nullopt,
                                         .duration_ms = duration_ms,
                                         .config = session.config};
  step("manifest " + session.metadata_path.string());
  auto written = write_atomic_file(session.metadata_path, manifest_text(manifest), sys_);
  if (!written) return std::unexpected("Failed to write recovery metadata: " + written.error());
  return {};
}

// Needs both raw files even when tracks encoded during recording are given, since those files are
// the fallback if a move fails. It does not delete them.
Result<EncodedTracks> MeetingStorage::finalize_to_opus(const MeetingRecoverySession& session,
                                                       const std::string& name,
                                                       std::optional<std::uint64_t> duration_ms,
                                                       const LiveEncodedTracks& live_tracks) {
  for (const stdfs::path* pcm : {&session.mic_pcm_path, &session.system_pcm_path}) {
    std::error_code ec;
    const auto status = stdfs::symlink_status(*pcm, ec);
    // A missing file can show up as an error or as a not_found status, so both are tested. A link
    // passes this test and is refused by the next one.
    if (ec || status.type() == stdfs::file_type::not_found) {
      return std::unexpected("Missing recovery PCM " + pcm->string() + ": " +
                             (ec ? ec.message() : std::string("No such file or directory")));
    }
    if (!stdfs::is_regular_file(status))
      return std::unexpected("Recovery PCM is not a file: " + pcm->string());
  }
  const stdfs::path temp = TRY(temp_recording_dir());
  EncodedTracks out{.mic_path = temp / ("meeting_mic_" + name + ".opus"),
                    .system_path = temp / ("meeting_system_" + name + ".opus")};
  // The two encodings run side by side; what makes them durable follows, in its order. A track
  // encoded while recording is only moved; one that cannot be is encoded after all.
  auto encode = [&](const std::optional<std::pair<stdfs::path, std::uint64_t>>& live, const stdfs::path& pcm,
                    std::uint32_t rate, const stdfs::path& target) -> Result<std::uint64_t> {
    if (live) {
      std::error_code ec;
      // A rename can fail, for instance between two file systems. The encoded file is then dropped
      // and the raw one is encoded. After a successful move the sample count is the one delivered
      // with the live track.
      stdfs::rename(live->first, target, ec);
      if (!ec) return live->second;
      stdfs::remove(live->first, ec);
    }
    return meeting_audio::write_ogg_opus_from_pcm_file(pcm, rate, target);
  };
  step("encode " + out.mic_path.string());
  // The mic track runs on its own thread while this one does the system track. The lambda uses
  // locals by reference, which holds even on an early exit: the future from std::async waits for
  // its task when destroyed.
  auto mic = std::async(std::launch::async, [&] {
    return encode(live_tracks.mic, session.mic_pcm_path, session.mic_sample_rate, out.mic_path);
  });
  step("encode " + out.system_path.string());
  auto system =
      encode(live_tracks.system, session.system_pcm_path, session.system_sample_rate, out.system_path);
  // The system encoding is already over here, and get waits for the mic one. If both failed, the
  // mic error is the one returned.
  out.mic_samples = TRY(mic.get());
  out.system_samples = TRY(std::move(system));
  // File contents first, then the folder that names them, then the manifest. A manifest written
  // earlier could call a session finalized whose audio was lost in a power cut.
  TRY(durable_fsync_file(out.mic_path));
  TRY(durable_fsync_file(out.system_path));
  TRY(durable_fsync_dir(temp));
  TRY(write_metadata(session, kStatusFinalized, out.mic_path, out.system_path, duration_ms));
  return out;
}

// Works on the manifest as stored, so fields that change does not touch keep their values, unlike
// in write_metadata. The three texts are put before the error of the step that failed.
Result<void> MeetingStorage::rewrite_manifest(const stdfs::path& manifest,
                                              const std::function<void(MeetingRecoveryMetadata&)>& change,
                                              std::string_view read_text, std::string_view parse_text,
                                              std::string_view write_text) {
  auto text = read_manifest_text(manifest);
  if (!text) return std::unexpected(std::string(read_text) + text.error().message);
  auto parsed = parse_manifest(*text);
  if (!parsed) return std::unexpected(std::string(parse_text) + parsed.error());
  change(*parsed);
  step("manifest " + manifest.string());
  auto written = write_atomic_file(manifest, manifest_text(*parsed), sys_);
  if (!written) return std::unexpected(std::string(write_text) + written.error());
  return {};
}

// Call this once the stereo file is durable: recovery takes a recorded path that resolves as a
// sign that the file need not be made again.
Result<void> MeetingStorage::record_manifest_stereo_path(const stdfs::path& manifest,
                                                         const stdfs::path& stereo) {
  return rewrite_manifest(
      manifest, [&](MeetingRecoveryMetadata& m) { m.stereo_audio_path = stereo.string(); },
      "Failed to read recovery metadata for stereo update: ",
      "Failed to parse recovery metadata for stereo update: ",
      "Failed to write stereo-updated recovery metadata: ");
}

// Failures are only logged, so the second file is tried even if the first stays. A missing file is
// no failure, because recovery also calls this with just one of the two left.
void MeetingStorage::cleanup_pcm_artifacts(const MeetingRecoverySession& session) {
  for (const stdfs::path* pcm : {&session.mic_pcm_path, &session.system_pcm_path}) {
    step("remove " + pcm->string());
    if (sys_.unlinkat(AT_FDCWD, pcm->c_str(), 0) != 0 && errno != ENOENT) {
      detail::log(
          Level::Warn, detail::kRecoveryTarget,
          "[meeting-actor] Failed to remove recovery PCM " + pcm->string() + ": " + fs::os_error_text(errno));
    }
  }
}

}  // namespace zarn::meeting_storage
