#pragma once

// Meeting storage: a meeting's audio safe on disk from the first captured sample to the job that
// uploads it, and nothing of it left behind once that job is done.
//
//   TEMP/"meeting-recovery"/ID/{mic.pcm, system.pcm, metadata.json}   while recording
//   TEMP/meeting_{mic,system,stereo}_ID.opus                         encoded at the stop
//   APPDATA/"meeting-audio"/ID/<ms>-<n>/{mic,system,stereo}.opus      persisted copies
//
// One `MeetingStorage` serves the process; the composition root builds it with the resolved
// folders, the job store, the clock and the file-call interface, and hands it to the meeting actor
// (session creation, the stop, start-up recovery), background initialisation (import, sweep), the
// job runner (journal retry) and the two recovery commands. Its counters and the map of pending
// journals are its members. Every operation blocks; asynchronous callers run them on the blocking
// pool. Failures are the texts the user and the log see.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs/syscalls.hpp"
#include "base/result/result.hpp"
#include "base/runtime/clock.hpp"
#include "meeting_jobs/records.hpp"
#include "meeting_jobs/snapshot.hpp"
#include "meeting_jobs/store.hpp"
#include "meeting_storage/manifest.hpp"
#include "meeting_types/config.hpp"
#include "meeting_types/records.hpp"

namespace zarn::meeting_storage {

// The folders storage works in, resolved once.
struct StorageDirs {
  // The temporary recording folder (resolve_temp_recording_dir); its error is every operation's.
  Result<std::filesystem::path> temp_recording_dir;
  // The application data folder; none when the shell's path service gave none.
  std::optional<std::filesystem::path> app_data_dir;
};

// Called before each durability step of a stop (every flush, rename, copy, removal, manifest
// write, journal queue and insert) with the step's name. The product passes none; the crash tests
// end the process there to prove that every point in between is recovered.
using DurableStep = std::function<void(std::string_view step)>;

// One recording's recovery folder, owned by its capture session until the stop has finalised it.
struct MeetingRecoverySession {
  std::string session_id;
  std::filesystem::path session_dir;
  std::filesystem::path metadata_path;
  std::filesystem::path mic_pcm_path;
  std::filesystem::path system_pcm_path;
  std::optional<meeting_types::MeetingRecordingConfig> config;
  std::uint32_t mic_sample_rate = 0;
  std::uint32_t system_sample_rate = 0;
};

struct EncodedTracks {
  std::filesystem::path mic_path;
  std::filesystem::path system_path;
  std::uint64_t mic_samples = 0;
  std::uint64_t system_samples = 0;
};

class LiveMeetingEncoder;

// The track files encoded while the meeting recorded, with the source samples each read; none
// where that encoding did not go through.
struct LiveEncodedTracks {
  std::optional<std::pair<std::filesystem::path, std::uint64_t>> mic;
  std::optional<std::pair<std::filesystem::path, std::uint64_t>> system;
};

struct MeetingFinalizeOptions {
  std::optional<std::filesystem::path> app_data_dir;
  // The encoding done while the meeting recorded; its files are taken where it went through and
  // the rest are encoded from the raw tracks. None: everything is encoded from the raw tracks.
  LiveMeetingEncoder* live = nullptr;
  // Head pads of the stereo file in 48 kHz samples, from meeting_audio::resolve_stereo_head_pad.
  std::uint64_t mic_head_pad = 0;
  std::uint64_t system_head_pad = 0;
  std::uint64_t duration_ms = 0;
};

// The persisted copies when persistence and the manifest rewrite succeeded, else the temporary
// files.
struct FinalizedMeetingAudio {
  std::filesystem::path mic_path;
  std::filesystem::path system_path;
  std::optional<std::filesystem::path> stereo_path;
  std::uint64_t mic_samples = 0;
  std::uint64_t system_samples = 0;
};

struct PersistedMeetingAudio {
  std::filesystem::path mic_path;
  std::filesystem::path system_path;
  std::filesystem::path session_dir;
  std::filesystem::path attempt_dir;
  std::filesystem::path root;
};

// The job of a stopped ("native") or imported ("manifest") recording without its audio paths:
// its state, the configuration's note, workspace and title when not blank, the transcription
// request, the idempotency keys, both time stamps `now_ms`.
meeting_jobs::MeetingJobRecord job_record_for(
    const std::string& session_id, const std::optional<meeting_types::MeetingRecordingConfig>& config,
    std::int64_t now_ms, std::string origin);

class MeetingStorage {
 public:
  // The most journals one runner pass retries.
  static constexpr std::size_t kRetryLimit = 3;
  // Attempt directories younger than this are never swept as orphans.
  static constexpr std::int64_t kOrphanAgeSeconds = 86'400;

  MeetingStorage(StorageDirs dirs, meeting_jobs::JobStore& jobs, const runtime::Clock& clock,
                 fs::Syscalls& sys = fs::system_calls(), DurableStep before_step = {});
  MeetingStorage(const MeetingStorage&) = delete;
  MeetingStorage& operator=(const MeetingStorage&) = delete;

  const StorageDirs& dirs() const { return dirs_; }
  // The temporary recording folder, created when missing.
  Result<std::filesystem::path> temp_recording_dir() const;

  // ---- the recovery session of one recording ----
  // A new session folder with two empty PCM files and a "recording" manifest that carries the
  // configuration; both folders are flushed before it is answered.
  Result<MeetingRecoverySession> create_with_config(std::uint32_t mic_sample_rate,
                                                    std::uint32_t system_sample_rate,
                                                    meeting_types::MeetingRecordingConfig config);
  // Rewrites the manifest, keeping only the old `startedAt`; `stereoAudioPath` becomes null.
  Result<void> write_metadata(const MeetingRecoverySession& session, std::string_view status,
                              const std::optional<std::filesystem::path>& mic_audio,
                              const std::optional<std::filesystem::path>& system_audio,
                              std::optional<std::uint64_t> duration_ms);
  // Encodes both PCM tracks into TEMP/meeting_{mic,system}_NAME.opus, flushes them and marks the
  // manifest "finalized". A track given in `live_tracks` is moved there instead of encoded.
  Result<EncodedTracks> finalize_to_opus(const MeetingRecoverySession& session, const std::string& name,
                                         std::optional<std::uint64_t> duration_ms,
                                         const LiveEncodedTracks& live_tracks = {});
  Result<void> record_manifest_stereo_path(const std::filesystem::path& manifest,
                                           const std::filesystem::path& stereo);
  void cleanup_pcm_artifacts(const MeetingRecoverySession& session);

  // ---- the stop ----
  // Encodes, makes the stereo file, drops the PCM, persists into meeting-audio and points the
  // manifest at the copies; only an encoding failure or a missing encoded file is an error.
  Result<FinalizedMeetingAudio> finalize(const MeetingRecoverySession& session,
                                         const MeetingFinalizeOptions& options);
  // The whole storage work of a stop, taking the session: `finalize`, then the journal of the job
  // (when the data folder is known). `capture` brings what the capture session measured (levels,
  // errors, transcripts); the answer is it with the session, the files and the duration filled in.
  Result<meeting_types::MeetingRecordingResult> store_stopped_meeting(
      MeetingRecoverySession session, const MeetingFinalizeOptions& options,
      meeting_types::MeetingRecordingResult capture);

  // ---- persisted meeting audio ----
  Result<PersistedMeetingAudio> persist_meeting_audio(const std::filesystem::path& app_data_dir,
                                                      const std::string& session_id,
                                                      const std::filesystem::path& mic_source,
                                                      const std::filesystem::path& system_source);
  std::optional<std::filesystem::path> persist_stereo_into_attempt(
      const std::filesystem::path& attempt_dir, const std::filesystem::path& stereo_source);
  void delete_persisted_temp_sources(const std::filesystem::path& mic_source,
                                     const std::filesystem::path& system_source);

  // ---- the journal ----
  static Result<std::string> build_meeting_transcription_request_json(
      const meeting_types::MeetingRecordingConfig& config);
  // Queues the job record, then inserts it and announces a new job; a failed insert stays queued
  // for the runner's retry. Never fails the stop.
  void journal_persisted_meeting(const std::filesystem::path& app_data_dir,
                                 const meeting_types::MeetingRecordingResult& result,
                                 const std::optional<meeting_types::MeetingRecordingConfig>& config);
  void queue_pending_meeting_journal(const std::filesystem::path& app_data_dir,
                                     const meeting_jobs::MeetingJobRecord& record);
  Result<std::optional<meeting_jobs::MeetingJobSnapshot>> insert_pending_meeting_journal(
      const std::filesystem::path& app_data_dir, const meeting_jobs::MeetingJobRecord& record);
  // Inserts up to `limit` queued records of `app_data_dir`; answers the snapshots of new jobs,
  // which the caller announces.
  std::vector<meeting_jobs::MeetingJobSnapshot> retry_pending_meeting_journals(
      const std::filesystem::path& app_data_dir, std::size_t limit);
  std::size_t pending_journal_count() const;

  // ---- start-up recovery and recovered recordings ----
  // Re-encodes every unfinished recording and finalises it like a stop; tidies what an
  // interrupted stop left. "Could not recover all recording audio." when one could not be.
  Result<void> recover_orphaned_meeting_recordings(const std::function<void()>& progress);
  Result<std::vector<meeting_types::RecoveredMeetingRecording>> list_recovered_meeting_recordings(
      const std::optional<std::filesystem::path>& app_data_dir);
  // Makes each listed recording without a job a job; the number created.
  Result<std::int64_t> import_recovery_manifests(const std::filesystem::path& app_data_dir);
  Result<void> acknowledge_recovered_meeting_recording(const std::string& session_id);

  // ---- sweeps ----
  void cleanup_stale_attempt_dirs(const std::filesystem::path& session_dir, const std::filesystem::path& keep,
                                  const std::filesystem::path& root);
  // Removes attempt directories at least a day old that no job and no manifest references.
  std::size_t sweep_orphan_attempt_dirs(const std::filesystem::path& app_data_dir);

 private:
  void step(std::string_view name) const {
    if (before_step_) before_step_(name);
  }
  Result<void> durable_fsync_file(const std::filesystem::path& path);
  Result<void> durable_fsync_dir(const std::filesystem::path& path);
  Result<void> rewrite_manifest(const std::filesystem::path& manifest,
                                const std::function<void(MeetingRecoveryMetadata&)>& change,
                                std::string_view read_text, std::string_view parse_text,
                                std::string_view write_text);
  Result<FinalizedMeetingAudio> finalize_named(const MeetingRecoverySession& session, const std::string& name,
                                               std::optional<std::uint64_t> duration_ms,
                                               const MeetingFinalizeOptions& options);
  // Flushes the stereo file encoded from the session's tracks into `out` and records it in the
  // manifest; none (logged) when it could not be made.
  std::optional<std::filesystem::path> keep_stereo(const MeetingRecoverySession& session,
                                                   const Result<std::filesystem::path>& temp_dir,
                                                   const std::optional<std::filesystem::path>& out,
                                                   Result<std::uint64_t> encoded);
  // Whether a job may already name the temporary files being persisted: only one made by a stop
  // that could not persist them, found by a later start.
  enum class JobOfSession { None, MayExist };
  // The persistence half of a stop (and of a recovery): copies, manifest rewrite, stereo, the
  // job's paths, clean-up.
  FinalizedMeetingAudio persist_finalized(const std::string& session_id,
                                          const std::filesystem::path& manifest,
                                          const std::optional<std::filesystem::path>& app_data_dir,
                                          FinalizedMeetingAudio temp, JobOfSession job);
  enum class SessionOutcome { Done, Incomplete };
  Result<SessionOutcome> recover_session(const std::filesystem::path& temp, const std::filesystem::path& dir,
                                         const std::function<void()>& progress);
  std::int64_t now_ms() const;

  StorageDirs dirs_;
  meeting_jobs::JobStore& jobs_;
  const runtime::Clock& clock_;
  fs::Syscalls& sys_;
  DurableStep before_step_;
  std::atomic<std::uint64_t> recovery_session_counter_{0};
  std::atomic<std::uint64_t> attempt_dir_counter_{0};
  mutable std::mutex pending_mutex_;
  std::map<std::pair<std::filesystem::path, std::string>, meeting_jobs::MeetingJobRecord> pending_;
};

}  // namespace zarn::meeting_storage
