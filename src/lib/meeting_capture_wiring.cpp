/*
 * Adapts the checkpoint thread, the realtime upload and the capture session to the interfaces
 * through which a meeting uses them. Starting a meeting builds a capture session from the
 * starter's parts, and that session is given the two factories here for its checkpoint thread and
 * its track uploads. The wrappers own what they wrap, and turn calls that come after a close or a
 * stop into a quiet no-op, a neutral value or an error.
 */
#include "lib/meeting_capture_wiring.hpp"

#include <boost/asio/this_coro.hpp>
#include <mutex>
#include <optional>
#include <utility>

#include "base/json/write.hpp"
#include "meeting_checkpoint/checkpoint_thread.hpp"
#include "platform/audio/voice_processing_unit.hpp"

namespace zarn {
namespace {

using meeting_types::MeetingRecordingConfig;
using meeting_types::MeetingRecordingResult;

// Owns a checkpoint thread together with the sender that ends it. Sending the stop does not wait
// for the thread; the join does.
class CheckpointThreadHandle final : public meeting_capture::CheckpointThread {
 public:
  CheckpointThreadHandle(meeting_checkpoint::CheckpointJoinHandle handle,
                         meeting_checkpoint::CheckpointStopSender stop)
      : handle_(std::move(handle)), stop_(std::move(stop)) {}

  void send_stop() override { stop_.send(); }

  // A failed append leaves its samples in the track's buffer, in order, so nothing is left over
  // outside it for the stop to write.
  Result<meeting_capture::CheckpointLeftovers> join() override {
    // With nothing to join, the answer is success with empty leftovers, so the caller needs no
    // check of its own.
    if (!handle_.joinable()) return meeting_capture::CheckpointLeftovers{};
    // A join error goes back to the caller here, in place of leftovers.
    TRY(handle_.join());
    return meeting_capture::CheckpointLeftovers{};
  }

 private:
  // Declared first, so a handle dropped without its stop loses its sender (which ends the thread)
  // before it joins.
  meeting_checkpoint::CheckpointJoinHandle handle_;
  meeting_checkpoint::CheckpointStopSender stop_;
};

// One track's realtime queue as the session and the checkpoint thread share it. The close lets go
// of this sender, so the queue ends for the upload once nothing else holds one.
class TrackSink final : public meeting_capture::MeetingStreamSink {
 public:
  explicit TrackSink(meeting_realtime::MeetingStreamSink sink) : sink_(std::move(sink)) {}

  void try_queue_meeting_samples(std::vector<std::int16_t> samples, std::string_view track) override {
    // Holding the lock through the queue call keeps a close on another thread from destroying the
    // sender while it is in use.
    std::lock_guard lock(mu_);
    if (sink_) {
      meeting_realtime::try_queue_meeting_samples(*sink_, std::move(samples), track);
    }
  }
  void close() override {
    std::lock_guard lock(mu_);
    // Samples that arrive after this are dropped without an error, and a second close changes
    // nothing.
    sink_.reset();
  }

 private:
  std::mutex mu_;
  std::optional<meeting_realtime::MeetingStreamSink> sink_;
};

// Presents one track's upload task to the capture session, with its result as JSON.
class TrackTask final : public meeting_capture::MeetingRealtimeTask {
 public:
  explicit TrackTask(meeting_realtime::MeetingRealtimeTask task) : task_(std::move(task)) {}

  boost::asio::awaitable<Result<meeting_types::TranscriptionResultJson>> outcome() override {
    auto end = co_await task_.join();
    // A task can fail in two ways: it did not end properly, or it ended with an error as its
    // result. The join error is looked at first, and both reach the caller as the same kind of
    // error.
    if (end.join_error) co_return std::unexpected(std::move(*end.join_error));
    if (!end.result) co_return std::unexpected(std::move(end.result.error()));
    co_return json::to_value(*end.result);
  }
  void abort() override { task_.abort(); }

 private:
  meeting_realtime::MeetingRealtimeTask task_;
};

// Holds a capture session for the meeting actor and outlasts it: once the session is gone, the id
// and configuration still answer, the start time reads 0, and pause, resume and stop return an
// error.
class CaptureSessionHandle final : public meeting_actor::CaptureSession {
 public:
  // The session must not be null, since its id and configuration are copied at once.
  explicit CaptureSessionHandle(std::unique_ptr<meeting_capture::MeetingCaptureSession> session)
      : session_(std::move(session)), session_id_(session_->session_id()), config_(session_->config()) {}

  const std::string& session_id() const override { return session_id_; }
  const MeetingRecordingConfig& config() const override { return config_; }
  bool is_paused() const override { return session_ && session_->paused(); }
  std::uint64_t started_at_ms() const override { return session_ ? session_->started_at_ms() : 0; }
  Result<void> pause() override { return session_ ? session_->pause() : spent(); }
  Result<void> resume() override { return session_ ? session_->resume() : spent(); }

  // The capture's stop sends no event of its own: the handle is not needed.
  boost::asio::awaitable<Result<MeetingRecordingResult>> stop(shell::AppHandle&) override {
    // A stop after the session was dropped gets the error instead of reaching through a null
    // pointer.
    if (!session_) co_return std::unexpected(spent().error());
    auto stopped = co_await session_->stop();
    // What decides is unsaved audio, not whether the stop succeeded. If audio is still held, the
    // session stays and stop can be called again; if a stop fails with nothing held, the session
    // goes all the same and the next stop gets the error.
    if (!session_->holds_unsaved_audio()) session_.reset();
    co_return stopped;
  }
  bool holds_unsaved_audio() const override { return session_ && session_->holds_unsaved_audio(); }

 private:
  static Result<void> spent() { return std::unexpected(std::string("Meeting recording has stopped")); }

  // Kept apart from the session, which its stop consumes.
  std::unique_ptr<meeting_capture::MeetingCaptureSession> session_;
  // Must stay declared after the session: the constructor reads the id and configuration through
  // that member, as its parameter has been moved from by then.
  std::string session_id_;
  MeetingRecordingConfig config_;
};

}  // namespace

Result<std::unique_ptr<meeting_capture::CheckpointThread>> CheckpointThreads::spawn_checkpoint_thread(
    meeting_capture::CheckpointInputs inputs) {
  // The receiver goes to the thread and the sender stays with the returned handle. If the spawn
  // fails, the sender is dropped on the way out.
  auto [stop, receiver] = meeting_checkpoint::checkpoint_stop_channel();
  auto handle = TRY(meeting_checkpoint::spawn_checkpoint_thread(
      std::move(inputs.mic_buffer), std::move(inputs.system_buffer), std::move(inputs.recovery),
      std::move(receiver), std::move(inputs.mic_last_callback_ms), std::move(inputs.mic_stream_error),
      std::move(inputs.system_capture_error), std::move(inputs.paused), std::move(inputs.system_peak),
      std::move(inputs.mic_sink), std::move(inputs.system_sink), {.clock = clock_, .sys = sys_}));
  return std::make_unique<CheckpointThreadHandle>(std::move(handle), std::move(stop));
}

meeting_capture::MeetingRealtimeTrackSession RealtimeTrackUploads::spawn_meeting_realtime_upload_task(
    boost::asio::any_io_executor executor, meeting_capture::MeetingTrackUpload upload) {
  // The queue and the upload task share one set of drop counters, so the queue gets a copy of the
  // pointer and the task's inputs take the original afterwards.
  auto stats = std::make_shared<meeting_realtime::MeetingTrackDropStats>(upload.sample_rate, clock_);
  auto [sink, receiver] = meeting_realtime::open_meeting_track_queue(stats);
  auto task = meeting_realtime::spawn_meeting_realtime_upload_task(
      executor, services_,
      meeting_realtime::MeetingRealtimeUploadInputs{.receiver = std::move(receiver),
                                                    .model = std::move(upload.model),
                                                    .language = std::move(upload.language),
                                                    .settings_json = std::move(upload.settings_json),
                                                    .owner_identity = std::move(upload.owner_identity),
                                                    .prompt = std::move(upload.prompt),
                                                    .label = std::move(upload.label),
                                                    .stats = std::move(stats),
                                                    .sample_rate = upload.sample_rate});
  // The sink is shared, because more than one holder queues samples into it, while the task has a
  // single owner.
  return {.sink = std::make_shared<TrackSink>(std::move(sink)),
          .task = std::make_unique<TrackTask>(std::move(task))};
}

// The other members are built from the stored parts, not from the moved-from parameter, so the
// parts must be initialised first. The microphone gets a function that makes an echo-cancelling
// unit when called, not a finished unit.
MeetingCaptureStarter::MeetingCaptureStarter(MeetingCaptureParts parts)
    : parts_(std::move(parts)),
      microphone_(
          parts_.devices, [&audio = parts_.audio] { return audio::make_echo_cancelling_unit(audio); },
          parts_.streams),
      checkpoints_(parts_.clock, parts_.sys),
      uploads_(parts_.uploads, parts_.clock) {}

boost::asio::awaitable<Result<std::unique_ptr<meeting_actor::CaptureSession>>> MeetingCaptureStarter::start(
    MeetingRecordingConfig config) {
  // The session is given the executor of the coroutine that awaits the start, so the caller
  // chooses it by where it awaits.
  auto executor = co_await boost::asio::this_coro::executor;
  auto session = CO_TRY(meeting_capture::MeetingCaptureSession::start(
      meeting_capture::MeetingCaptureServices{.microphone = microphone_,
                                              .audio = parts_.audio,
                                              .storage = parts_.storage,
                                              .checkpoints = checkpoints_,
                                              .uploads = uploads_,
                                              .clock = parts_.clock,
                                              .executor = executor,
                                              .sys = parts_.sys},
      std::move(config)));
  // Reached with a started session; a failed start has already returned its error above.
  co_return std::make_unique<CaptureSessionHandle>(std::move(session));
}

}  // namespace zarn
