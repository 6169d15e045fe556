#pragma once

// The meeting capture session over its real neighbours: the checkpoint thread, the realtime track
// uploads and the meeting microphone, in the shapes the capture session and the meeting actor
// call them.

#include <chrono>
#include <memory>
#include <string>

#include "audio_devices/capture.hpp"
#include "audio_devices/device_layer.hpp"
#include "base/fs/syscalls.hpp"
#include "base/runtime/clock.hpp"
#include "meeting_actor/capture.hpp"
#include "meeting_capture/capture_session.hpp"
#include "meeting_capture/neighbours.hpp"
#include "meeting_microphone/meeting_microphone.hpp"
#include "meeting_realtime/meeting_realtime.hpp"
#include "platform/audio/audio_system.hpp"

namespace zarn {

// Each track's checkpoint thread, fed to the track's realtime sink.
class CheckpointThreads final : public meeting_capture::CheckpointSpawner {
 public:
  // Both outlive every thread this starts.
  CheckpointThreads(const runtime::Clock& clock, fs::Syscalls& sys) : clock_(clock), sys_(sys) {}

  Result<std::unique_ptr<meeting_capture::CheckpointThread>> spawn_checkpoint_thread(
      meeting_capture::CheckpointInputs inputs) override;

 private:
  const runtime::Clock& clock_;
  fs::Syscalls& sys_;
};

// Each track's upload as one streamed POST to the transcription service.
class RealtimeTrackUploads final : public meeting_capture::MeetingRealtimeUploads {
 public:
  // What the services name and `clock` outlive every upload this starts.
  RealtimeTrackUploads(meeting_realtime::MeetingRealtimeServices services, const runtime::Clock& clock)
      : services_(std::move(services)), clock_(clock) {}

  meeting_capture::MeetingRealtimeTrackSession spawn_meeting_realtime_upload_task(
      boost::asio::any_io_executor executor, meeting_capture::MeetingTrackUpload upload) override;

 private:
  meeting_realtime::MeetingRealtimeServices services_;
  const runtime::Clock& clock_;
};

// What the meeting capture runs on; every member outlives the meeting actor's thread.
struct MeetingCaptureParts {
  const audio_devices::DeviceLayer& devices;
  std::shared_ptr<audio_devices::InputStreamCounter> streams;
  audio::AudioSystem& audio;
  meeting_storage::MeetingStorage& storage;
  runtime::Clock& clock;
  meeting_realtime::MeetingRealtimeServices uploads;
  fs::Syscalls& sys = fs::system_calls();
};

// Starts a capture session on the executor the start is awaited on: the meeting actor's runtime,
// where the session's uploads then run.
class MeetingCaptureStarter final : public meeting_actor::CaptureStarter {
 public:
  explicit MeetingCaptureStarter(MeetingCaptureParts parts);

  boost::asio::awaitable<Result<std::unique_ptr<meeting_actor::CaptureSession>>> start(
      meeting_types::MeetingRecordingConfig config) override;

 private:
  MeetingCaptureParts parts_;
  meeting_microphone::MeetingMicrophone microphone_;
  CheckpointThreads checkpoints_;
  RealtimeTrackUploads uploads_;
};

}  // namespace zarn
