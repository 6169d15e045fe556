#pragma once

// What a meeting capture session uses of its two running neighbours, in the shape it calls them:
// the checkpoint thread that moves both tracks to their raw files while the meeting records, and
// the realtime upload of each track. The composition root adapts the real ones; tests script both.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.hpp"
#include "meeting_checkpoint/bounded_pcm.hpp"
#include "meeting_checkpoint/checkpoint_thread.hpp"
#include "meeting_storage/storage.hpp"
#include "meeting_types/records.hpp"

namespace zarn::meeting_capture {

using Samples = std::vector<std::int16_t>;

// ---- realtime track uploads ----

// The sending side of one track's realtime queue (room for 256 sample lists). Shared by the
// session and the checkpoint thread; both only push, from one thread at a time. Its push is the
// checkpoint thread's sink: never blocks, a full or closed queue drops the samples and counts them.
class MeetingStreamSink : public meeting_checkpoint::MeetingSampleSink {
 public:
  // The track's audio has ended: the upload sends what is queued and waits for its answer.
  virtual void close() = 0;
};

// The running upload of one track.
class MeetingRealtimeTask {
 public:
  virtual ~MeetingRealtimeTask() = default;
  // The track's transcript, or the upload's error text, once the upload has ended. Awaited on the
  // executor the task was spawned on; it must end promptly when the await is cancelled.
  virtual boost::asio::awaitable<Result<meeting_types::TranscriptionResultJson>> outcome() = 0;
  // Ends the upload at once, without its transcript. A second call changes nothing.
  virtual void abort() = 0;
};

struct MeetingRealtimeTrackSession {
  std::shared_ptr<MeetingStreamSink> sink;
  std::unique_ptr<MeetingRealtimeTask> task;
};

// What one track's upload is started with.
struct MeetingTrackUpload {
  std::optional<std::string> owner_identity;
  std::string model;
  std::string language;
  std::string settings_json;
  std::optional<std::string> prompt;
  std::string label;  // "meeting-mic" or "meeting-system"
  std::uint32_t sample_rate = 0;
};

class MeetingRealtimeUploads {
 public:
  virtual ~MeetingRealtimeUploads() = default;
  // Starts the upload as a task on `executor`, the meeting actor's own runtime.
  virtual MeetingRealtimeTrackSession spawn_meeting_realtime_upload_task(
      boost::asio::any_io_executor executor, MeetingTrackUpload upload) = 0;
};

// ---- the checkpoint thread ----

// Everything the thread watches; all but the recovery session are shared with the session.
struct CheckpointInputs {
  meeting_checkpoint::SharedPcm mic_buffer;
  meeting_checkpoint::SharedPcm system_buffer;
  meeting_storage::MeetingRecoverySession recovery;
  std::shared_ptr<std::atomic<std::uint64_t>> mic_last_callback_ms;
  std::shared_ptr<std::atomic<bool>> mic_stream_error;
  std::shared_ptr<std::atomic<bool>> system_capture_error;
  std::shared_ptr<std::atomic<bool>> paused;
  meeting_checkpoint::SharedPeak system_peak;
  std::shared_ptr<MeetingStreamSink> mic_sink;
  std::shared_ptr<MeetingStreamSink> system_sink;
};

// What a joined thread hands back: samples it took out of a buffer and could not write, oldest
// first. The stop writes them ahead of what is left in the buffer.
struct CheckpointLeftovers {
  Samples mic;
  Samples system;
};

class CheckpointThread {
 public:
  virtual ~CheckpointThread() = default;
  // The stop message: the thread makes one last pass and ends.
  virtual void send_stop() = 0;
  // Waits for the thread's end. An error is the payload of a thread that died.
  virtual Result<CheckpointLeftovers> join() = 0;
};

class CheckpointSpawner {
 public:
  virtual ~CheckpointSpawner() = default;
  // "failed to spawn meeting checkpoint thread: {}" when no thread could be started.
  virtual Result<std::unique_ptr<CheckpointThread>> spawn_checkpoint_thread(CheckpointInputs inputs) = 0;
};

}  // namespace zarn::meeting_capture
