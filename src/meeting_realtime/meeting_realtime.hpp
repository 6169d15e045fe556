#pragma once

// The realtime upload of one meeting track: while the meeting records, the track's samples go
// through a bounded queue that never blocks the capture side, a packetiser on the blocking pool
// resamples them to 16 kHz and cuts them into 50 ms length-prefixed frames, and one long streamed
// POST carries those frames to the transcription service. At the stop, `finalize_realtime_track`
// turns the upload into a transcript or none within 45 s. The realtime transcript is only a fast
// path: any lost frame or failure leaves the saved recording to the job runner.
//
// This is the one header the capture session uses.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/net/transport.hpp"
#include "base/result/result.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/oneshot.hpp"
#include "meeting_types/config.hpp"
#include "transcription/records.hpp"

namespace zarn::auth_storage {
class TokenStore;
}
namespace zarn::worker_token {
class WorkerTokenStore;
}
namespace zarn::transcription {
class ChunkChannel;
}

namespace zarn::meeting_realtime {

inline constexpr std::string_view kLogTarget = "zarn_lib::meeting_realtime";
// Room of a track's queue: 256 frames of 50 ms buffer 12.8 s before frames are dropped.
inline constexpr std::size_t kTrackQueueFrames = 256;
// Room of the channel between the packetiser and the request body.
inline constexpr std::size_t kBodyChannelPackets = 32;
// 50 ms of 16 kHz audio per body packet.
inline constexpr std::size_t pcm_packet_samples = 800;
inline constexpr std::uint32_t kStreamSampleRate = 16000;
// How long the packetiser waits for samples before it looks at the cancel flag again.
inline constexpr std::chrono::milliseconds kQueuePoll{200};
// The stop's wait for one track's transcript.
inline constexpr std::chrono::seconds kFinalizeTimeout{45};
// Of a response text, at most this many characters reach an error text (and so the log).
inline constexpr std::size_t kResponsePreviewChars = 400;
inline constexpr std::string_view kMeetingModel = "zarn-2";

// The drop counters of one track, shared by its sink, the checkpoint thread and the upload task.
struct MeetingTrackDropStats {
  // `clock` gives the time of the queue-full warnings; it outlives every holder of the stats.
  MeetingTrackDropStats(std::uint32_t rate, const runtime::Clock& clock) : sample_rate(rate), clock_(clock) {}

  std::atomic<std::uint64_t> dropped_frames{0};
  std::atomic<std::uint64_t> dropped_samples{0};
  std::atomic<std::uint64_t> last_warn_ms{0};
  std::uint32_t sample_rate;
  std::atomic<bool> disconnect_logged{false};

  // Counts one dropped frame of `samples` samples; true when the queue-full warning is due (the
  // first drop, then at most once per 10 s).
  bool record_drop(std::uint64_t samples);
  // dropped_samples × 1000 ÷ sample_rate, 0 without a rate.
  std::uint64_t dropped_ms() const;

 private:
  const runtime::Clock& clock_;
};

namespace detail {

// The queue between a track's producers and its packetiser.
struct TrackQueueState {
  std::mutex mu;
  std::condition_variable arrived;
  std::deque<std::vector<std::int16_t>> frames;
  bool senders_gone = false;
  bool receiver_gone = false;
};

// The sending side; the last copy of a sink that goes closes the queue for the packetiser.
class TrackQueueSender {
 public:
  explicit TrackQueueSender(std::shared_ptr<TrackQueueState> state) : state_(std::move(state)) {}
  TrackQueueSender(const TrackQueueSender&) = delete;
  TrackQueueSender& operator=(const TrackQueueSender&) = delete;
  ~TrackQueueSender();

  enum class Sent { Accepted, Full, Closed };
  Sent try_send(std::vector<std::int16_t>& frame);

 private:
  std::shared_ptr<TrackQueueState> state_;
};

}  // namespace detail

// The sending side of one track's queue, with the track's drop counters. Copies share one queue.
class MeetingStreamSink {
 public:
  MeetingStreamSink(std::shared_ptr<detail::TrackQueueSender> sender,
                    std::shared_ptr<MeetingTrackDropStats> stats)
      : sender_(std::move(sender)), stats_(std::move(stats)) {}

  const std::shared_ptr<MeetingTrackDropStats>& stats() const { return stats_; }
  detail::TrackQueueSender::Sent try_send(std::vector<std::int16_t>& frame) const {
    return sender_->try_send(frame);
  }

 private:
  std::shared_ptr<detail::TrackQueueSender> sender_;
  std::shared_ptr<MeetingTrackDropStats> stats_;
};

// The packetiser's side of a track's queue. Dropping it closes the queue for the senders, whose
// later frames are then dropped and counted.
class MeetingTrackReceiver {
 public:
  explicit MeetingTrackReceiver(std::shared_ptr<detail::TrackQueueState> state) : state_(std::move(state)) {}
  MeetingTrackReceiver(MeetingTrackReceiver&&) noexcept = default;
  MeetingTrackReceiver& operator=(MeetingTrackReceiver&&) noexcept;
  MeetingTrackReceiver(const MeetingTrackReceiver&) = delete;
  MeetingTrackReceiver& operator=(const MeetingTrackReceiver&) = delete;
  ~MeetingTrackReceiver();

  enum class Received { Samples, TimedOut, Closed };
  // Waits up to `limit` for the next frame; Closed once every sender is gone and the queue is
  // drained.
  Received receive_for(std::chrono::milliseconds limit, std::vector<std::int16_t>& out);

 private:
  void release();
  std::shared_ptr<detail::TrackQueueState> state_;
};

// A new queue of `kTrackQueueFrames` frames for the track counted by `stats`.
std::pair<MeetingStreamSink, MeetingTrackReceiver> open_meeting_track_queue(
    std::shared_ptr<MeetingTrackDropStats> stats);

// Cuts `samples` into frames of at most max(1, rate ÷ 20) samples and queues each; never blocks.
void try_queue_meeting_samples(const MeetingStreamSink& sink, std::vector<std::int16_t> samples,
                               std::string_view track);
// Queues one frame without waiting; a full or closed queue drops it, counts it and warns.
void queue_meeting_frame(const MeetingStreamSink& sink, std::vector<std::int16_t> frame,
                         std::string_view track);

// Always "zarn-2"; another requested model is logged and ignored.
std::string resolve_meeting_model_id(const meeting_types::MeetingRecordingConfig& config);

// The "X-Transcription-Settings" text of a meeting track and the cleaned hint list it carries.
Result<std::pair<std::string, std::vector<std::string>>> build_meeting_streaming_settings_json(
    const meeting_types::MeetingRecordingConfig& config);

// The byte count 2n as u32 little-endian, then the n samples as i16 little-endian.
std::string build_length_prefixed_pcm_packet(std::span<const std::int16_t> samples);

// Drains `receiver` into `body` as packets of `packet_samples` 16 kHz samples until the queue
// closes (then flushes and pads the last packet) or `cancel_flag` is set; closes `body` either way,
// with the error when there is one. Blocking: runs on the blocking pool. Returns the packet count.
Result<std::uint64_t> run_meeting_packetiser(MeetingTrackReceiver& receiver,
                                             const std::atomic<bool>& cancel_flag,
                                             transcription::ChunkChannel& body, std::string_view label,
                                             std::size_t packet_samples, std::uint32_t sample_rate);

// What the upload task uses of the process: all outlive the task.
struct MeetingRealtimeServices {
  net::Transport& http;
  auth_storage::TokenStore& accounts;
  worker_token::WorkerTokenStore& worker_tokens;
  // The configured transcription service URL; posted to as it is.
  std::string service_url;
};

struct MeetingRealtimeUploadInputs {
  MeetingTrackReceiver receiver;
  std::string model;
  std::string language;
  std::string settings_json;
  std::optional<std::string> owner_identity;
  std::optional<std::string> prompt;
  // "meeting-mic" or "meeting-system".
  std::string label;
  std::shared_ptr<MeetingTrackDropStats> stats;
  std::uint32_t sample_rate = 0;
};

namespace detail {
struct UploadControl;
}

// How an upload task ended: what it yielded, or why it could not be joined.
struct MeetingUploadEnd {
  Result<transcription::TranscriptionResult> result;
  std::optional<std::string> join_error;
};

// The handle of a running upload task.
class MeetingRealtimeTask {
 public:
  MeetingRealtimeTask(runtime::OneshotReceiver<MeetingUploadEnd> done,
                      std::shared_ptr<detail::UploadControl> control)
      : done_(std::move(done)), control_(std::move(control)) {}

  // Waits for the task to end.
  boost::asio::awaitable<MeetingUploadEnd> join();
  // Asks the task to end now: the packetiser stops at its next check, the request is dropped.
  void abort();

 private:
  runtime::OneshotReceiver<MeetingUploadEnd> done_;
  std::shared_ptr<detail::UploadControl> control_;
};

// What the capture session keeps per track.
struct MeetingRealtimeTrackSession {
  MeetingStreamSink sink;
  MeetingRealtimeTask task;
};

// The body of the upload task: one streamed POST fed by the packetiser, its answer read as a
// transcript. Runs on the meeting actor's runtime; the request and the packetiser run on the
// blocking pool.
boost::asio::awaitable<Result<transcription::TranscriptionResult>> stream_meeting_track_realtime(
    MeetingRealtimeServices services, MeetingRealtimeUploadInputs inputs,
    std::shared_ptr<detail::UploadControl> control);

// Spawns `stream_meeting_track_realtime` on `actor` (the meeting actor's runtime).
MeetingRealtimeTask spawn_meeting_realtime_upload_task(const boost::asio::any_io_executor& actor,
                                                       MeetingRealtimeServices services,
                                                       MeetingRealtimeUploadInputs inputs);

// Called once the track's queue is closed: the transcript, or none after a failure or after
// `kFinalizeTimeout` on `clock` (the task is then aborted and awaited). `name` is "mic" or
// "system".
boost::asio::awaitable<std::optional<transcription::TranscriptionResult>> finalize_realtime_track(
    MeetingRealtimeTask task, std::string name, runtime::Clock& clock);

}  // namespace zarn::meeting_realtime
