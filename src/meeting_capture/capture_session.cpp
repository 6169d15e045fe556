/*
 * Runs one meeting recording from its start to its saved files. start() brings up both captures,
 * the recovery record, the uploads and last the checkpoint thread, which is handed the buffers and
 * the sinks. stop() goes through end_capture(), flush_held_audio(), finalize_files(),
 * close_uploads(), wait_for_transcripts() and journal_job() in that order, as each works on what
 * the one before left. ended_ ties them together: once it is set, pause and resume are refused,
 * and a stop tried again goes straight to the audio still held.
 */
#include "meeting_capture/capture_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <exception>
#include <limits>
#include <tuple>
#include <variant>

#include "base/logging/log.hpp"
#include "meeting_audio/meeting_audio.hpp"
#include "meeting_realtime/meeting_realtime.hpp"
#include "meeting_storage/files.hpp"
#include "transcription/service.hpp"

namespace zarn::meeting_capture {
namespace log = logging;
namespace stdfs = std::filesystem;
using meeting_types::MeetingRecordingConfig;
using meeting_types::MeetingRecordingResult;
using meeting_types::TranscriptionResultJson;

namespace {

// Negative and zero durations give 0, so the unsigned result never wraps; fractions are dropped,
// so 1,999,999 ns gives 1.
std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The test subtracts from the maximum because a + b itself would wrap: with a five below the
// maximum and b = 10, the result is the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// A peak of 0 gives none instead of a level of 0. Otherwise full scale is 32768, so a peak of
// 16384 gives 0.5.
std::optional<float> level_of(std::uint32_t peak) {
  if (peak == 0) return std::nullopt;
  return static_cast<float>(peak) / 32768.0f;
}

// Only ever raises the stored peak, so passing the same samples twice does no harm.
void raise_peak(std::atomic<std::uint16_t>& peak, const Samples& samples) {
  std::uint16_t high = 0;
  // The sign is turned in 32 bits: -32768 becomes 32768, which fits the unsigned 16-bit peak but
  // not a signed sample.
  for (const auto s : samples)
    high =
        std::max<std::uint16_t>(high, static_cast<std::uint16_t>(s < 0 ? -static_cast<std::int32_t>(s) : s));
  auto current = peak.load(std::memory_order_acquire);
  // A failed exchange reloads `current`, so the loop ends as soon as another writer has stored a
  // peak at least as high.
  while (high > current && !peak.compare_exchange_weak(current, high, std::memory_order_acq_rel)) {
  }
}

// A track's realtime sink that also counts the samples reaching it: the checkpoint and the stop
// hand a track's samples on only once they are in its raw file for good, which is how far the
// encoding that reads the file while it grows may go.
class CommittedCount final : public MeetingStreamSink {
 public:
  // `inner` may be null; the samples are then counted and dropped.
  CommittedCount(std::shared_ptr<MeetingStreamSink> inner, meeting_storage::CommittedSamples count)
      : inner_(std::move(inner)), count_(std::move(count)) {}
  void try_queue_meeting_samples(Samples samples, std::string_view track) override {
    // The size is read before the samples are moved on. The release order lets a reader that loads
    // the count with acquire also see the writes made before it.
    count_->fetch_add(samples.size(), std::memory_order_release);
    if (inner_) inner_->try_queue_meeting_samples(std::move(samples), track);
  }
  void close() override {
    if (inner_) inner_->close();
  }

 private:
  std::shared_ptr<MeetingStreamSink> inner_;
  meeting_storage::CommittedSamples count_;
};

// The stereo head pads once no first sample still to come can change them: both tracks have
// begun, or one began longer ago than any skew that still pads.
meeting_storage::HeadPadProbe settled_head_pads(meeting_checkpoint::SharedInstant mic,
                                                meeting_checkpoint::SharedInstant system) {
  // The probe holds its own copies of both handles, so it can be called long after start() has
  // returned. None means that the pads are still open and it has to be asked again.
  return [mic = std::move(mic),
          system = std::move(system)]() -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
    // This comes to 6 s. A track that begins later than that after the other is more than 5 s
    // behind, so the pads would be 0 and 0 in any case.
    constexpr auto kSettle = meeting_audio::kMaxHeadPadSkew + std::chrono::seconds(1);
    const auto m = mic->get();
    const auto y = system->get();
    // Both tracks have begun. The earlier instant is taken from the later, as either may be first.
    if (m && y) {
      // Beyond the cap the stop pads nothing (and says so itself).
      if ((*m > *y ? *m - *y : *y - *m) > meeting_audio::kMaxHeadPadSkew) return std::pair{0ull, 0ull};
      // With a system track that began 200 ms after the microphone, the system pad is 0.2 * 48000
      // = 9600 samples and the microphone pad 0.
      return meeting_audio::resolve_stereo_head_pad(m, y);
    }
    const auto known = m ? m : y;
    // Read from the steady clock, not the injected one, because the first-sample instants are on
    // the steady clock.
    if (known && std::chrono::steady_clock::now() - *known > kSettle) return std::pair{0ull, 0ull};
    return std::nullopt;
  };
}

// The upload's outcome, or the text of a task that died.
struct TrackEnd {
  // Empty when the task threw; `join_error` then holds the text.
  std::optional<Result<TranscriptionResultJson>> outcome;
  std::string join_error;
};

// Turns an exception into a value. The || in finalize_realtime_track() waits for an operation that
// succeeds, so a task that threw would otherwise keep the stop waiting until the timer ran out.
// `task` must outlive the wait.
boost::asio::awaitable<TrackEnd> guarded_outcome(MeetingRealtimeTask& task) {
  std::string failure;
  try {
    co_return TrackEnd{co_await task.outcome(), {}};
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown panic";
  }
  co_return TrackEnd{std::nullopt, std::move(failure)};
}

}  // namespace

MeetingCaptureSession::MeetingCaptureSession(MeetingCaptureServices services, MeetingRecordingConfig config)
    : services_(std::move(services)), config_(std::move(config)) {}

// Also cleans up after a start() that failed half-way and after a finished stop: `checkpoint_` is
// null before the thread is spawned and after end_capture(), and tracks already given up are
// skipped.
MeetingCaptureSession::~MeetingCaptureSession() {
  if (holds_unsaved_audio()) {
    log::error(kLogTarget,
               "[meeting-actor] Meeting {} dropped with {:.1f} s of audio that could not be written",
               recovery_.session_id, held_seconds());
  }
  // The thread reads the buffers, flags and sinks: it ends before any of them goes.
  if (checkpoint_) {
    checkpoint_->send_stop();
    if (auto joined = checkpoint_->join(); !joined) {
      log::error(kLogTarget, "[meeting-actor] Checkpoint thread panicked: {:?}", joined.error());
    }
  }
  abort_uploads();
}

// Needs `mic_` and `system_` to be set, so start() calls it only once both captures run. A failure
// is logged and not returned, so that the second capture is stopped even if the first would not
// pause.
void MeetingCaptureSession::stop_captures_for_rollback(std::string_view stage) {
  if (auto paused = mic_->pause(); !paused) {
    log::warn(kLogTarget, "[meeting-actor] Failed to pause mic stream during {} rollback: {:?}", stage,
              paused.error());
  }
  if (auto stopped = system_->stop(); !stopped) {
    log::warn(kLogTarget, "[meeting-actor] Failed to stop system capture during {} rollback: {}", stage,
              stopped.error());
  }
}

// The task is aborted before its sink is closed, since closing alone is how a normal stop lets an
// upload send off its queue. The reset makes a second call do nothing, which the destructor relies
// on after a failed start.
void MeetingCaptureSession::abort_uploads() {
  for (auto* track : {&mic_track_, &system_track_}) {
    if (!*track) continue;
    if ((*track)->task) (*track)->task->abort();
    if ((*track)->sink) (*track)->sink->close();
    track->reset();
  }
}

Result<std::unique_ptr<MeetingCaptureSession>> MeetingCaptureSession::start(MeetingCaptureServices services,
                                                                            MeetingRecordingConfig config) {
  // Refused before anything starts: a manifest recovery cannot read back would lose the meeting.
  if (const auto bytes = meeting_types::to_pretty_json(config).size(); bytes > kMaxConfigBytes) {
    return std::unexpected(
        fmt::format("Meeting configuration is too large to keep for recovery ({} bytes; at most {})", bytes,
                    kMaxConfigBytes));
  }
  // Built before any capture runs, so a failure here has nothing to roll back.
  auto [settings_json, hints] = TRY(meeting_realtime::build_meeting_streaming_settings_json(config));

  // From here on each early return destroys the session, and its destructor releases what was set
  // up so far.
  std::unique_ptr<MeetingCaptureSession> s(new MeetingCaptureSession(services, std::move(config)));
  auto& clock = s->services_.clock;

  s->mic_ = TRY(s->services_.microphone.start_meeting_mic(s->config_));
  // These handles are kept apart from `mic_` because end_capture() drops the microphone first and
  // reads the buffer and the peak afterwards.
  s->mic_buffer_ = s->mic_->samples();
  s->mic_peak_ = s->mic_->peak();
  s->mic_first_sample_ = s->mic_->first_callback_at();
  s->mic_stream_error_ = s->mic_->mic_error();
  s->mic_sample_rate_ = s->mic_->sample_rate();

  // The epoch is on the injected clock; the microphone's instant is on the steady clock, so it
  // comes over by its age.
  const auto now = clock.now();
  // If the first callback came 80 ms ago on the steady clock, the epoch is `now` less 80 ms on the
  // injected clock. The max keeps the epoch from lying after `now`.
  if (const auto first = s->mic_first_sample_->get()) {
    s->capture_epoch_ = now - std::max(std::chrono::steady_clock::duration::zero(),
                                       std::chrono::steady_clock::now() - *first);
  } else {
    s->capture_epoch_ = now;
  }
  const auto wall =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch());
  const std::uint64_t wall_ms = wall.count() > 0 ? static_cast<std::uint64_t>(wall.count()) : 0;
  // The wall-clock start goes back by the same age as the epoch, so both name one moment. The
  // comparison below gives 0 where the unsigned subtraction would wrap.
  const std::uint64_t since_epoch = whole_ms(now - s->capture_epoch_);
  s->start_time_ms_ = wall_ms > since_epoch ? wall_ms - since_epoch : 0;

  s->system_ = std::make_unique<meeting_microphone::SystemAudioCapture>(s->services_.audio);
  if (auto started = s->system_->start(); !started) {
    return std::unexpected("Failed to start system audio capture: " + started.error());
  }

  // Needs the rate the microphone reported, so the record is created with both captures already
  // running, and a failure has to stop them.
  auto recovery = s->services_.storage.create_with_config(s->mic_sample_rate_, kSystemSampleRate, s->config_);
  if (!recovery) {
    s->stop_captures_for_rollback("start");
    return std::unexpected(recovery.error());
  }
  s->recovery_ = std::move(*recovery);

  const std::string model = meeting_realtime::resolve_meeting_model_id(s->config_);
  // Without a configured language both tracks are uploaded as English.
  const std::string language = s->config_.language.value_or("en");
  const auto prompt = transcription::build_realtime_asr_initial_prompt(
      model, language, meeting_types::dictation_settings(s->config_), hints);

  // Called once for each track, so the shared strings are copied into the request and only the
  // label is moved.
  auto upload = [&](std::string label, std::uint32_t rate) {
    return s->services_.uploads.spawn_meeting_realtime_upload_task(
        s->services_.executor, MeetingTrackUpload{.owner_identity = s->config_.owner_identity,
                                                  .model = model,
                                                  .language = language,
                                                  .settings_json = settings_json,
                                                  .prompt = prompt,
                                                  .label = std::move(label),
                                                  .sample_rate = rate});
  };
  s->mic_track_ = upload("meeting-mic", s->mic_sample_rate_);
  s->system_track_ = upload("meeting-system", kSystemSampleRate);
  if (s->services_.encode_while_recording) {
    // Each counter is shared by two owners: the track's sink raises it, and the live encoder is
    // given it to know how far it may read.
    auto mic_committed = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto system_committed = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The sinks have to be wrapped before the checkpoint thread is spawned, because that thread is
    // given the sinks as they are then. With the plain ones its samples would go uncounted.
    s->mic_track_->sink = std::make_shared<CommittedCount>(s->mic_track_->sink, mic_committed);
    s->system_track_->sink = std::make_shared<CommittedCount>(s->system_track_->sink, system_committed);
    s->live_ = meeting_storage::LiveMeetingEncoder::start(
        s->recovery_, std::move(mic_committed), std::move(system_committed),
        settled_head_pads(s->mic_first_sample_, s->system_->first_sample_instant()));
  }

  // Spawned last, as it takes the buffers, the recovery record and the final sinks, all of which
  // must exist by now.
  auto checkpoint = s->services_.checkpoints.spawn_checkpoint_thread(
      CheckpointInputs{.mic_buffer = s->mic_buffer_,
                       .system_buffer = s->system_->samples(),
                       .recovery = s->recovery_,
                       .mic_last_callback_ms = s->mic_->mic_last_callback_ms(),
                       .mic_stream_error = s->mic_stream_error_,
                       .system_capture_error = s->system_->capture_error(),
                       .paused = s->paused_,
                       .system_peak = s->system_peak_,
                       .mic_sink = s->mic_track_->sink,
                       .system_sink = s->system_track_->sink});
  if (!checkpoint) {
    s->stop_captures_for_rollback("checkpoint");
    s->abort_uploads();
    // The recovery folder stays with its "recording" manifest, for start-up recovery to find.
    return std::unexpected(checkpoint.error());
  }
  s->checkpoint_ = std::move(*checkpoint);

  log::info(kLogTarget, "[meeting-actor] Meeting recording started");
  return s;
}

Result<> MeetingCaptureSession::pause() {
  if (ended_) return std::unexpected(std::string(kCaptureEndedText));
  if (paused_->load(std::memory_order_acquire)) {
    return std::unexpected(std::string("Meeting recording is already paused"));
  }
  // The microphone goes first because it is the step that can fail: an error returns with the
  // system audio still running and `paused_` still false, so the pause can simply be tried again.
  TRY(mic_->pause());
  system_->set_paused(true);
  paused_->store(true, std::memory_order_release);
  {
    // Guards the instant against paused_so_far(), which reads it under the same mutex.
    std::lock_guard lock(paused_since_mu_);
    paused_since_ = services_.clock.now();
  }
  log::info(kLogTarget, "[meeting-actor] Meeting recording paused");
  return {};
}

Result<> MeetingCaptureSession::resume() {
  if (ended_) return std::unexpected(std::string(kCaptureEndedText));
  if (!paused_->load(std::memory_order_acquire)) {
    return std::unexpected(std::string("Meeting recording is not paused"));
  }
  // On failure the meeting stays paused as a whole: the pause goes on counting and the system
  // audio stays paused.
  TRY(mic_->resume());
  {
    std::lock_guard since_lock(paused_since_mu_);
    // The exchange empties the instant, so a pause is added to the total once. Two mutexes are
    // held here, but paused_so_far() never holds both at a time, so the nesting cannot deadlock.
    if (const auto since = std::exchange(paused_since_, std::nullopt)) {
      std::lock_guard total_lock(paused_total_mu_);
      paused_total_ += services_.clock.now() - *since;
    }
  }
  system_->set_paused(false);
  paused_->store(false, std::memory_order_release);
  log::info(kLogTarget, "[meeting-actor] Meeting recording resumed");
  return {};
}

// Finished pauses plus the one still open: 30 s in total and a pause begun 12 s before `now` give
// 42 s. A pause that began after `now` adds nothing.
MeetingCaptureSession::Steady::duration MeetingCaptureSession::paused_so_far(Steady::time_point now) const {
  Steady::duration total;
  {
    std::lock_guard lock(paused_total_mu_);
    total = paused_total_;
  }
  std::lock_guard lock(paused_since_mu_);
  if (paused_since_ && now > *paused_since_) total += now - *paused_since_;
  return total;
}

// The start moved forward by the paused time, so that the wall time less this value is the time
// recorded. A start at 1,000,000 ms with 42 s of pauses gives 1,042,000.
std::uint64_t MeetingCaptureSession::started_at_ms() const {
  return saturating_add(start_time_ms_, whole_ms(paused_so_far(services_.clock.now())));
}

// The caller owns `retry` and passes the same one for both tracks, so they share a single retry
// window. All three references must stay valid while this sleeps.
boost::asio::awaitable<Result<>> MeetingCaptureSession::append_final(const stdfs::path& path,
                                                                     const Samples& samples,
                                                                     AppendRetry& retry) {
  for (;;) {
    auto appended = meeting_storage::append_pcm_samples(path, samples, services_.sys);
    if (appended) co_return appended;
    // A failed append takes its block back, so trying again never doubles samples.
    const auto now = services_.clock.now();
    // The window opens at the first failure, not at the call, and is logged just once.
    if (!retry.deadline) {
      retry.deadline = now + kFinalAppendRetryWindow;
      log::warn(kLogTarget, "[meeting-actor] Final append to {} failed; retrying for up to {}s: {}",
                path.string(), kFinalAppendRetryWindow.count(), appended.error());
    }
    // Tested after an attempt, so a track that comes when the window has already run out still
    // gets one try.
    if (now >= *retry.deadline) co_return appended;
    // The sleep is cut to the time left, so that the last attempt falls at the deadline and not
    // past it.
    co_await services_.clock.sleep_for(
        std::min<Steady::duration>(kFinalAppendRetryInterval, *retry.deadline - now));
  }
}

// A timeout, a dead task and a failed upload each give none and a warning. A missing transcript
// therefore never fails a stop.
boost::asio::awaitable<std::optional<TranscriptionResultJson>> MeetingCaptureSession::finalize_realtime_track(
    MeetingRealtimeTask& task, std::string_view name) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto winner = co_await (guarded_outcome(task) || services_.clock.sleep_for(kRealtimeFinalizeTimeout));
  // Index 1 is the timer. The upload is aborted because its result will not be asked for again.
  if (winner.index() == 1) {
    task.abort();
    log::warn(kLogTarget, "[meeting-actor] Realtime {} transcription timed out during finalization", name);
    co_return std::nullopt;
  }
  auto& end = std::get<0>(winner);
  if (!end.outcome) {
    log::warn(kLogTarget, "[meeting-actor] Realtime {} transcription task join failed: {}", name,
              end.join_error);
    co_return std::nullopt;
  }
  if (!*end.outcome) {
    log::warn(kLogTarget, "[meeting-actor] Realtime {} transcription failed, falling back: {}", name,
              end.outcome->error());
    co_return std::nullopt;
  }
  // The first dereference opens the optional, the second the result inside it; both were checked
  // above.
  co_return std::move(**end.outcome);
}

// Must run just once, which stop() ensures by testing `ended_`: it joins and drops the checkpoint
// thread and the microphone, which a second run would dereference.
void MeetingCaptureSession::end_capture() {
  auto& clock = services_.clock;
  Ended ended;

  // Both captures stop first and the clock is read as they do: the checkpoint's last pass can take
  // a while on a loaded machine, and audio delivered meanwhile would make the files outlast the
  // meeting's reported time.
  if (auto paused_mic = mic_->pause(); !paused_mic) {
    log::warn(kLogTarget, "[meeting-actor] Failed to pause mic stream: {:?}", paused_mic.error());
  }
  // The samples this returns are kept aside and joined in further down, behind the checkpoint's
  // leftovers.
  auto system_stopped = system_->stop();
  const auto now = clock.now();
  const auto paused = paused_so_far(now);
  const auto elapsed = now - capture_epoch_;
  // 600 s since the epoch with 42 s of pauses give 558,000 ms. Pauses longer than the elapsed time
  // give 0.
  ended.duration_ms = paused > elapsed ? 0 : whole_ms(elapsed - paused);

  // The thread's last pass is over before anything else touches the buffers or the files; what it
  // took and could not write is older than what the captures still held.
  CheckpointLeftovers leftovers;
  checkpoint_->send_stop();
  if (auto joined = checkpoint_->join()) {
    leftovers = std::move(*joined);
  } else {
    // The leftovers stay empty then, and the stop goes on with what the captures still hold.
    log::error(kLogTarget, "[meeting-actor] Checkpoint thread panicked: {:?}", joined.error());
  }
  checkpoint_.reset();

  ended.mic_error = mic_stream_error_->load(std::memory_order_acquire);
  ended.mic_first_sample = mic_first_sample_->get();
  mic_.reset();
  services_.microphone.clear_input_hog_for_device(config_.device_id);
  // Oldest first: what the checkpoint could not write, then what is left in the buffer. The other
  // way round the track file would be out of order.
  ended.mic = std::move(leftovers.mic);
  {
    auto buffered = mic_buffer_->take();
    ended.mic.insert(ended.mic.end(), buffered.begin(), buffered.end());
  }
  ended.mic_peak = mic_peak_->load(std::memory_order_acquire);

  ended.system = std::move(leftovers.system);
  if (system_stopped) {
    ended.system.insert(ended.system.end(), system_stopped->begin(), system_stopped->end());
  } else {
    ended.system_error = true;
    log::error(kLogTarget, "[meeting-actor] Failed to stop system audio: {}", system_stopped.error());
  }
  {
    // Drained even when the stop above failed, so audio already delivered is still saved.
    auto buffered = system_->samples()->take();
    ended.system.insert(ended.system.end(), buffered.begin(), buffered.end());
  }
  // Samples held until now are brought into the peak here, before finalize_files() reports it.
  raise_peak(*system_peak_, ended.system);
  ended.system_error = ended.system_error || system_->capture_error()->load(std::memory_order_acquire);
  // Set last, once everything is gathered; from here pause and resume are refused and
  // holds_unsaved_audio() can answer true.
  ended_ = std::move(ended);
}

// The tracks run side by side, so the longer one counts, not the sum: 2 s of microphone and 3.5 s
// of system audio give 3.5.
double MeetingCaptureSession::held_seconds() const {
  if (!ended_) return 0;
  const double mic = mic_sample_rate_ ? static_cast<double>(ended_->mic.size()) / mic_sample_rate_ : 0.0;
  return std::max(mic, static_cast<double>(ended_->system.size()) / kSystemSampleRate);
}

bool MeetingCaptureSession::holds_unsaved_audio() const {
  return ended_ && (!ended_->mic.empty() || !ended_->system.empty());
}

// Needs `ended_` to be set. One track's failure does not keep the other from being tried, and the
// errors of both go into one message.
boost::asio::awaitable<Result<>> MeetingCaptureSession::flush_held_audio() {
  Ended& ended = *ended_;
  // A track's held samples go once they are written, so a stop tried again appends only the rest.
  std::vector<std::string> write_errors;
  // Made anew in each call, so a stop tried again gets a full retry window.
  AppendRetry retry;
  auto flush = [&](Samples& held, const stdfs::path& path, std::optional<MeetingRealtimeTrackSession>& track,
                   std::string_view label) -> boost::asio::awaitable<void> {
    // Nothing is held when the track was silent since the last pass or was written by an earlier
    // stop; the file is then left alone.
    if (held.empty()) co_return;
    if (auto appended = co_await append_final(path, held, retry); !appended) {
      write_errors.push_back(appended.error());
      co_return;
    }
    // Emptied only after the append succeeded, and handed to the upload only then, which keeps the
    // count of committed samples from running ahead of the file.
    Samples written = std::exchange(held, {});
    if (track) track->sink->try_queue_meeting_samples(std::move(written), label);
  };
  // One after the other, not at once, since both use the same `retry`.
  co_await flush(ended.system, recovery_.system_pcm_path, system_track_, "meeting-system");
  co_await flush(ended.mic, recovery_.mic_pcm_path, mic_track_, "meeting-mic");
  if (!write_errors.empty()) {
    // The audio not yet on disk stays in memory, the uploads open, for a stop tried again once
    // there is room; dropping the session (quitting) loses it.
    co_return std::unexpected(fmt::format(
        "{}. The last {:.1f} s of the meeting are kept in memory: free some disk space, then stop the "
        "recording again before quitting Zarn",
        fmt::join(write_errors, "; "), held_seconds()));
  }
  co_return Result<>{};
}

Result<MeetingRecordingResult> MeetingCaptureSession::finalize_files(
    const std::optional<stdfs::path>& app_data_dir) {
  const Ended& ended = *ended_;
  const std::uint64_t duration_ms = ended.duration_ms;
  const std::uint32_t mic_peak = ended.mic_peak;
  // Worked out from the final first-sample instants, with the same function the live encoder's
  // probe uses.
  const auto [mic_pad, system_pad] =
      meeting_audio::resolve_stereo_head_pad(ended.mic_first_sample, system_->first_sample_at());
  // `live` is null when encoding while recording is off, and also when an earlier stop already
  // used the encoder up.
  auto finalized = services_.storage.finalize(recovery_, {.app_data_dir = app_data_dir,
                                                          .live = live_.get(),
                                                          .mic_head_pad = mic_pad,
                                                          .system_head_pad = system_pad,
                                                          .duration_ms = duration_ms});
  live_.reset();  // finished by the finalisation, which took what it had made
  if (!finalized) return std::unexpected(finalized.error());
  log::info(kLogTarget, "[meeting-actor] Meeting recording stopped: {}ms, mic={}s, system={}s", duration_ms,
            mic_sample_rate_ ? static_cast<double>(finalized->mic_samples) / mic_sample_rate_ : 0.0,
            static_cast<double>(finalized->system_samples) / 48000.0);
  // Peaks from 1 to 32 fall below the limit: 32 / 32768 is about 0.00098, while 33 is just above
  // 0.001.
  if (const auto level = level_of(mic_peak); level && *level < 0.001f) {
    log::warn(kLogTarget,
              "[meeting-actor] Mic appears silent (peak={:.6f}) — mic may be muted or disconnected", *level);
  }
  return MeetingRecordingResult{
      .meeting_session_id = recovery_.session_id,
      .mic_audio_path = finalized->mic_path.string(),
      .system_audio_path = finalized->system_path.string(),
      .stereo_audio_path =
          finalized->stereo_path ? std::optional(finalized->stereo_path->string()) : std::nullopt,
      .duration_ms = duration_ms,
      .mic_peak_level = level_of(mic_peak),
      .mic_stream_error = ended.mic_error,
      .system_peak_level = level_of(system_peak_->load(std::memory_order_acquire)),
      .system_capture_error = ended.system_error,
  };
}

// Moves the tasks out to the caller, which then owns them. With both tracks reset, the destructor
// finds no upload left to abort.
MeetingCaptureSession::ClosedUploads MeetingCaptureSession::close_uploads() {
  ClosedUploads closed;
  for (auto [track, task] :
       {std::pair{&mic_track_, &closed.mic}, std::pair{&system_track_, &closed.system}}) {
    if (!*track) continue;
    (*track)->sink->close();
    *task = std::move((*track)->task);
    track->reset();
  }
  return closed;
}

boost::asio::awaitable<void> MeetingCaptureSession::wait_for_transcripts(ClosedUploads& uploads,
                                                                         MeetingRecordingResult& result) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto wait = [&](std::unique_ptr<MeetingRealtimeTask>& task,
                  std::string_view name) -> boost::asio::awaitable<std::optional<TranscriptionResultJson>> {
    if (!task) co_return std::nullopt;
    co_return co_await finalize_realtime_track(*task, name);
  };
  // Both waits run together, so the stop is held up for one timeout at most, not two. Tracks
  // without a task give none at once.
  auto [mic_transcript, system_transcript] =
      co_await (wait(uploads.mic, "mic") && wait(uploads.system, "system"));
  result.mic_transcription = std::move(mic_transcript);
  result.system_transcription = std::move(system_transcript);
}

// Without an app data directory nothing is journaled.
void MeetingCaptureSession::journal_job(const std::optional<stdfs::path>& app_data_dir,
                                        const MeetingRecordingResult& result) {
  // On the actor's own thread, as the encoding before it: the step that makes the meeting a job
  // never queues behind the blocking pool, which pages can fill with work of their own.
  if (app_data_dir) services_.storage.journal_persisted_meeting(*app_data_dir, result, config_);
}

boost::asio::awaitable<Result<MeetingRecordingResult>> MeetingCaptureSession::stop() {
  // Read once, so that the finalisation and the journal use the same directory.
  const std::optional<stdfs::path> app_data_dir = services_.storage.dirs().app_data_dir;
  // Skipped when an earlier stop ended the captures but failed later on; the duration and the
  // peaks then stay those of the first stop.
  if (!ended_) end_capture();
  // An error returns from here with the uploads open and the unwritten samples still in `ended_`,
  // which is what lets the stop be repeated.
  CO_TRY(co_await flush_held_audio());
  auto outcome = finalize_files(app_data_dir);
  // The audio has ended for both uploads; they now send off what is queued.
  auto uploads = close_uploads();
  if (!outcome) {
    // Without finished files there is no result to carry a transcript, so the uploads are not
    // waited for.
    for (auto* task : {&uploads.mic, &uploads.system}) {
      if (*task) (*task)->abort();
    }
    co_return outcome;
  }
  co_await wait_for_transcripts(uploads, *outcome);
  // Comes after the wait so that the journaled result already holds the transcripts.
  journal_job(app_data_dir, *outcome);
  co_return outcome;
}

}  // namespace zarn::meeting_capture
