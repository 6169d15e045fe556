#pragma once

// One meeting recording in progress: the microphone and the system audio, each with its raw
// checkpoint on disk and its realtime upload, and the paused time kept out of every duration.
// A session exists only complete; a failed start releases all it had started. Its stop makes
// every captured sample durable and encoded before it waits for the transcripts, then journals
// the recording as a job. Everything runs on the meeting actor's thread.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fs/syscalls.hpp"
#include "base/result/result.hpp"
#include "base/runtime/clock.hpp"
#include "meeting_capture/neighbours.hpp"
#include "meeting_microphone/meeting_microphone.hpp"
#include "meeting_microphone/system_audio_capture.hpp"
#include "meeting_storage/live_encoding.hpp"
#include "meeting_storage/storage.hpp"
#include "meeting_types/config.hpp"
#include "meeting_types/records.hpp"
#include "platform/audio/audio_system.hpp"

namespace zarn::meeting_capture {

inline constexpr std::string_view kLogTarget = "zarn_lib::meeting_capture";

// The most the stop waits for each track's transcript, both waits running together.
inline constexpr std::chrono::seconds kRealtimeFinalizeTimeout{45};
// How long the stop keeps retrying a final append that fails, so a disk freed meanwhile loses
// nothing, and how often it tries.
inline constexpr std::chrono::seconds kFinalAppendRetryWindow{10};
inline constexpr std::chrono::milliseconds kFinalAppendRetryInterval{250};
// The configuration is kept in the recovery manifest, which start-up recovery reads back with a
// cap; a configuration that would not fit there could not be recovered after a crash.
inline constexpr std::size_t kMaxConfigBytes = meeting_storage::kManifestReadCap - 64 * 1024;

inline constexpr std::uint32_t kSystemSampleRate = 48000;
// Pause and resume of a session whose stop has ended the capture.
inline constexpr std::string_view kCaptureEndedText = "Meeting recording has stopped";

// What a session runs on; every member outlives the sessions.
struct MeetingCaptureServices {
  meeting_microphone::MeetingMicrophone& microphone;
  audio::AudioSystem& audio;  // for the system-audio capture
  meeting_storage::MeetingStorage& storage;
  CheckpointSpawner& checkpoints;
  MeetingRealtimeUploads& uploads;
  runtime::Clock& clock;
  boost::asio::any_io_executor executor;  // the meeting actor's runtime
  fs::Syscalls& sys = fs::system_calls();
  // The Ogg Opus files are encoded while the meeting records, so the stop encodes only the tail.
  bool encode_while_recording = true;
};

class MeetingCaptureSession {
 public:
  [[nodiscard]] static Result<std::unique_ptr<MeetingCaptureSession>> start(
      MeetingCaptureServices services, meeting_types::MeetingRecordingConfig config);

  [[nodiscard]] Result<> pause();
  [[nodiscard]] Result<> resume();
  // The start time moved later by all paused time: now minus it is the recorded time.
  std::uint64_t started_at_ms() const;
  bool paused() const { return paused_->load(std::memory_order_acquire); }
  const std::string& session_id() const { return recovery_.session_id; }
  const meeting_types::MeetingRecordingConfig& config() const { return config_; }

  // Ends the recording; the session is spent afterwards unless `holds_unsaved_audio`. An error
  // leaves the raw tracks and a "recording" manifest for start-up recovery, and journals nothing.
  // When the last audio could not be written within the retry window (a full disk), that audio
  // stays held in memory and the error says so: a stop tried again writes it and goes on.
  [[nodiscard]] boost::asio::awaitable<Result<meeting_types::MeetingRecordingResult>> stop();
  // The capture has ended but some of its audio is only in memory: the session must not be dropped
  // while the user can still make room for it.
  bool holds_unsaved_audio() const;

  // A session dropped without its stop (the process ending) ends its checkpoint thread and its
  // uploads; the raw tracks stay for start-up recovery.
  ~MeetingCaptureSession();
  MeetingCaptureSession(const MeetingCaptureSession&) = delete;
  MeetingCaptureSession& operator=(const MeetingCaptureSession&) = delete;

 private:
  using Steady = runtime::Clock::Steady;

  MeetingCaptureSession(MeetingCaptureServices services, meeting_types::MeetingRecordingConfig config);

  // What the stop took from the ended capture: the samples not yet on disk and what it measured.
  struct Ended {
    Samples mic;
    Samples system;
    std::uint64_t duration_ms = 0;
    std::optional<std::chrono::steady_clock::time_point> mic_first_sample;
    std::uint32_t mic_peak = 0;
    bool mic_error = false;
    bool system_error = false;
  };

  Steady::duration paused_so_far(Steady::time_point now) const;
  // Stops the checkpoint thread and both captures and takes what they still held; once only.
  void end_capture();
  // How long the audio still held in memory lasts.
  double held_seconds() const;
  // The end of the stop's retry window, set by the first final append that fails.
  struct AppendRetry {
    std::optional<Steady::time_point> deadline;
  };
  boost::asio::awaitable<Result<>> append_final(const std::filesystem::path& path, const Samples& samples,
                                                AppendRetry& retry);
  boost::asio::awaitable<std::optional<meeting_types::TranscriptionResultJson>> finalize_realtime_track(
      MeetingRealtimeTask& task, std::string_view name);
  // The stop's stages, in their order: the held audio onto disk, the files finished, the uploads
  // closed and their transcripts awaited, the meeting journalled as a job.
  boost::asio::awaitable<Result<>> flush_held_audio();
  Result<meeting_types::MeetingRecordingResult> finalize_files(
      const std::optional<std::filesystem::path>& app_data_dir);
  struct ClosedUploads {
    std::unique_ptr<MeetingRealtimeTask> mic;
    std::unique_ptr<MeetingRealtimeTask> system;
  };
  ClosedUploads close_uploads();
  boost::asio::awaitable<void> wait_for_transcripts(ClosedUploads& uploads,
                                                    meeting_types::MeetingRecordingResult& result);
  void journal_job(const std::optional<std::filesystem::path>& app_data_dir,
                   const meeting_types::MeetingRecordingResult& result);
  // A failed start pauses the microphone and stops the system capture ("start" or "checkpoint").
  void stop_captures_for_rollback(std::string_view stage);
  void abort_uploads();

  MeetingCaptureServices services_;
  meeting_types::MeetingRecordingConfig config_;

  std::unique_ptr<meeting_microphone::MeetingMicCapture> mic_;
  meeting_checkpoint::SharedPcm mic_buffer_;
  std::shared_ptr<std::atomic<std::uint32_t>> mic_peak_;
  meeting_checkpoint::SharedInstant mic_first_sample_;
  std::shared_ptr<std::atomic<bool>> mic_stream_error_;
  std::uint32_t mic_sample_rate_ = 0;

  std::unique_ptr<meeting_microphone::SystemAudioCapture> system_;
  meeting_checkpoint::SharedPeak system_peak_ = std::make_shared<std::atomic<std::uint16_t>>(0);

  meeting_storage::MeetingRecoverySession recovery_;
  // The files encoded while recording, from what the checkpoint has written; the stop's
  // finalisation finishes them. None when switched off.
  std::unique_ptr<meeting_storage::LiveMeetingEncoder> live_;
  std::unique_ptr<CheckpointThread> checkpoint_;
  std::optional<MeetingRealtimeTrackSession> mic_track_;
  std::optional<MeetingRealtimeTrackSession> system_track_;

  std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex paused_since_mu_;
  std::optional<Steady::time_point> paused_since_;
  mutable std::mutex paused_total_mu_;
  Steady::duration paused_total_{};

  std::optional<Ended> ended_;

  Steady::time_point capture_epoch_{};
  std::uint64_t start_time_ms_ = 0;
};

}  // namespace zarn::meeting_capture
