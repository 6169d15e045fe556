#include "dictation/recording_actor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <cmath>
#include <future>
#include <thread>

#include "audio_devices/pcm_queue.hpp"
#include "audio_devices/take_encoding.hpp"
#include "base/logging/log.hpp"
#include "base/runtime/runtime.hpp"
#include "base/runtime/timeout.hpp"
#include "dictation/take_context.hpp"
#include "realtime/warmup.hpp"
#include "transcription/file_transcription.hpp"
#include "transcription/post_processing.hpp"

namespace zarn::dictation {
namespace {

realtime::RealtimeTransport realtime_transport(const RecordingServices& services) {
  return {services.connector, services.slots, services.service_url(), services.limits};
}

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
constexpr std::string_view kTarget = "zarn_lib::recording_actor";
constexpr auto kFreshSessionGap = std::chrono::milliseconds(600000);
using ScreenTextReceiver = runtime::OneshotReceiver<std::optional<std::string>>;

// The text on screen becomes the context's "screenText", replacing any earlier one; a take
// without a context gets one holding only that. Blocking: for the upload's own thread.
void take_screen_text(realtime::SessionStartInput& start, ScreenTextReceiver screen,
                      std::chrono::milliseconds wait) {
  auto got = runtime::block_on(runtime::with_timeout(screen.recv(), wait));
  if (got && *got && **got) {
    if (!start.context) start.context.emplace();
    start.context->screenText = std::move(***got);
    return;
  }
  ZARN_LOG_DEBUG(kTarget, "[recording-actor] No screen text for this recording");
}

std::string optional_text(const std::optional<std::uint64_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

std::vector<transcription::SnippetReplacement> corrections_as_replacements(
    const std::vector<llm::DictionaryCorrection>& corrections) {
  std::vector<transcription::SnippetReplacement> out;
  out.reserve(corrections.size());
  for (const auto& c : corrections) out.push_back({std::nullopt, c.soundsLike, c.correctSpelling});
  return out;
}

// Releases exclusive use of the take's device when a take is dropped without a stop.
struct HogModeGuard {
  const audio_devices::DeviceLayer* devices = nullptr;
  std::optional<std::string> device_id;
  bool disarmed = true;
  HogModeGuard() = default;
  HogModeGuard(const audio_devices::DeviceLayer& d, std::optional<std::string> id, bool meeting_active)
      : devices(&d), device_id(std::move(id)), disarmed(meeting_active) {}
  HogModeGuard(HogModeGuard&& o) noexcept
      : devices(o.devices), device_id(std::move(o.device_id)), disarmed(std::exchange(o.disarmed, true)) {}
  HogModeGuard& operator=(HogModeGuard&& o) noexcept {
    if (this != &o) {
      release();
      devices = o.devices;
      device_id = std::move(o.device_id);
      disarmed = std::exchange(o.disarmed, true);
    }
    return *this;
  }
  ~HogModeGuard() { release(); }
  void release() {
    if (disarmed || !devices) return;
    disarmed = true;
    if (device_id) {
      (void)devices->clear_device_hog_by_label(*device_id);
    } else {
      (void)devices->clear_default_input_hog();
    }
  }
  // The stop takes the clearing over.
  std::optional<std::string> take_over() {
    disarmed = true;
    return std::move(device_id);
  }
};

std::string debug_optional(const std::optional<std::string>& v) {
  return v ? fmt::format("Some(\"{}\")", *v) : std::string("None");
}

// The exclusive-use guard is declared first so that it is released last: a take dropped without
// a stop closes its microphone, lets go of its task and buffers, ends the edit session and only
// then gives the device back.
struct Take {
  HogModeGuard hog_guard;
  std::unique_ptr<audio_devices::SafeStream> stream;
  std::shared_future<realtime::RealtimeOutcome> upload;
  std::shared_ptr<std::atomic<bool>> stop_requested;
  std::shared_ptr<audio_devices::TakeBuffer> samples;
  RecordingConfig config;
  // Edit mode only: the committed verdict, and the guard that announces the session's end.
  EditSessionReceiver edit_session_rx;
  std::unique_ptr<EditSessionEventGuard> edit_session_guard;
  Clock::time_point started_at;
  std::uint32_t sample_rate = 0;
  TakeClipboard clipboard;

  Take() = default;
  Take(Take&&) = default;
  Take& operator=(Take&&) = delete;
  ~Take() {
    stream.reset();
    upload = {};
    samples.reset();
    edit_session_rx.reset();
    edit_session_guard.reset();
  }
};

enum class ActorState { Idle, Recording };

class Actor {
 public:
  Actor(const RecordingServices& services, std::shared_ptr<std::atomic<bool>> flag)
      : services_(services), recording_flag_(std::move(flag)) {}

  ~Actor() {
    // A take dropped without a stop: its capture closes, its upload is told to end, and the
    // actor goes only after every thread it started, since they borrow its services. Then the
    // shared flag no longer claims a recording (the stop would have cleared it).
    const bool dropped = take_.has_value();
    if (dropped) take_->stop_requested->store(true, std::memory_order_release);
    take_.reset();
    threads_.join_all();
    if (dropped) recording_flag_->store(false, std::memory_order_release);
  }

  asio::awaitable<void> run(runtime::Mailbox<RecordingCommand>& mailbox) {
    ZARN_LOG_INFO(kTarget, "[recording-actor] Actor started");
    const auto exit = co_await runtime::serve(
        mailbox, [this](RecordingCommand command) -> asio::awaitable<runtime::ActorStep> {
          return handle(std::move(command));
        });
    if (exit == runtime::ActorExit::ChannelClosed)
      ZARN_LOG_INFO(kTarget, "[recording-actor] Command channel closed, shutting down");
    ZARN_LOG_INFO(kTarget, "[recording-actor] Actor stopped");
  }

 private:
  asio::awaitable<runtime::ActorStep> handle(RecordingCommand command) {
    if (auto* start = std::get_if<StartCommand>(&command)) {
      start->reply.send(handle_start(std::move(start->config)));
    } else if (auto* stop = std::get_if<StopCommand>(&command)) {
      stop->reply.send(co_await handle_stop(BackgroundHogCleanup::Yes));
    } else if (auto* prewarm = std::get_if<PrewarmCommand>(&command)) {
      handle_prewarm();
      prewarm->reply.send(Result<void>{});
    } else {
      ZARN_LOG_INFO(kTarget, "[recording-actor] Shutdown requested");
      if (take_) (void)co_await handle_stop(BackgroundHogCleanup::No);
      co_return runtime::ActorStep::Stop;
    }
    co_return runtime::ActorStep::Continue;
  }

  void set_state(ActorState next) { state_ = next; }

  Clock::time_point now() const { return services_.clock ? services_.clock->now() : Clock::now(); }

  bool observer_enabled() const {
    return services_.accessibility != nullptr && services_.accessibility->observer_enabled();
  }

  bool captures_screen_text(bool capture_context) const {
    return observer_enabled() && capture_context && services_.capture_screen_text;
  }

  Result<void> handle_start(RecordingConfig config) {
    if (state_ == ActorState::Recording)
      return std::unexpected(std::string("[E001] Cannot start: recording already in progress"));
    const bool capture_context =
        config.capture_context || config.start.mode == worker_settings::TranscriptionMode::Ramble;
    // A context passed with the options stays; otherwise the observer's cached picture stands in.
    if (!config.start.context && observer_enabled() && capture_context)
      config.start.context =
          build_transcription_context_from_cached_context(services_.accessibility->cached_context());
    if (const auto& context = config.start.context) {
      ZARN_LOG_DEBUG(kTarget,
                     "[recording-actor] Context present: app={}, text_before_len={}, selected_len={}",
                     debug_optional(context->appName), context->textBeforeCursor.value_or("").size(),
                     context->selectedText.value_or("").size());
    } else {
      ZARN_LOG_DEBUG(kTarget, "[recording-actor] No transcription context provided");
    }
    // Started before the microphone so the picture is of the screen as the take began; a take
    // the microphone refuses drops the receiver and with it the answer.
    std::optional<ScreenTextReceiver> screen;
    if (captures_screen_text(capture_context)) screen.emplace(services_.capture_screen_text());
    // Decided against the previous start, before this take's own start is stored.
    const bool fresh = !last_take_started_at_ || now() - *last_take_started_at_ >= kFreshSessionGap;

    auto [queue_tx, queue_rx] = audio_devices::pcm_queue(audio_devices::kRealtimeQueueCapacity);
    auto capture =
        TRY(services_.microphone.start_capture_with_streaming(config.input_device_id, std::move(queue_tx)));
    remember_effective_input_device(config.input_device_id, capture.device_id);
    config.input_device_id = capture.device_id.empty() ? std::nullopt : std::optional(capture.device_id);

    EditSessionReceiver probe_rx;
    EditSessionReceiver commit_rx;
    std::optional<EditSessionSender> commit_tx;
    std::unique_ptr<EditSessionEventGuard> edit_guard;
    if (config.edit_mode == EditMode::On && observer_enabled()) {
      TakeAccessibility& accessibility = *services_.accessibility;
      probe_rx = spawn_edit_selection_probe(
          [&accessibility] { return accessibility.read_frontmost_selection_fresh(); }, threads_);
      auto commit = std::make_shared<EditSessionWatch>();
      commit_rx = commit;
      commit_tx.emplace(std::move(commit));
      edit_guard = std::make_unique<EditSessionEventGuard>(services_.events);
    }

    auto stop_requested = std::make_shared<std::atomic<bool>>(false);
    // The upload task: the realtime session, on a thread of its own so that its blocking socket
    // work never holds the actor's loop. Dropping the future leaves it running; nothing cancels it.
    // Its first step commits the edit verdict, which the start message carries.
    auto outcome = std::make_shared<std::promise<realtime::RealtimeOutcome>>();
    std::shared_future<realtime::RealtimeOutcome> upload = outcome->get_future().share();
    realtime::RealtimeSessionInput input{config.start, std::move(queue_rx), capture.sample_rate,
                                         stop_requested};
    const RecordingServices& services = services_;
    threads_.spawn([&services, outcome, input = std::move(input), probe = std::move(probe_rx),
                    commit = std::move(commit_tx), screen = std::move(screen)]() mutable {
      if (auto selection = commit_edit_session(std::move(probe), std::move(commit), services.events))
        input.start.edit_selection = selection->text;
      if (screen) take_screen_text(input.start, std::move(*screen), services.screen_text_wait);
      const auto transport = realtime_transport(services);
      try {
        outcome->set_value(realtime::run_realtime_session(transport, std::move(input)));
      } catch (...) {
        outcome->set_exception(std::current_exception());
      }
    });

    // The clipboard as the user had it, for a take that will paste.
    auto clipboard = services_.delivery.begin_take(config);
    Take take;
    take.hog_guard = HogModeGuard(services_.devices, config.input_device_id, config.meeting_active);
    take.stream = std::move(capture.stream);
    take.upload = std::move(upload);
    take.stop_requested = std::move(stop_requested);
    take.samples = std::move(capture.samples);
    take.config = std::move(config);
    take.edit_session_rx = std::move(commit_rx);
    take.edit_session_guard = std::move(edit_guard);
    take.started_at = now();
    take.sample_rate = capture.sample_rate;
    take.clipboard = std::move(clipboard);
    const auto started_at = take.started_at;
    take_.emplace(std::move(take));
    set_state(ActorState::Recording);
    recording_flag_->store(true, std::memory_order_release);
    last_take_started_at_ = started_at;

    if (fresh) {
      ZARN_LOG_INFO(
          kTarget,
          "[recording-actor] Fresh transcription session: warming selected realtime model {} for the "
          "next session",
          realtime::kRealtimeModel);
      spawn_warmed_realtime_session(take_->config, capture_context);
    }
    return {};
  }

  void remember_effective_input_device(const std::optional<std::string>& requested,
                                       const std::string& opened) {
    if (requested && *requested == opened) return;
    ZARN_LOG_INFO(kTarget, "[recording-actor] Recording microphone resolved to '{}' (previous={})", opened,
                  debug_optional(requested));
    if (!opened.empty() && services_.remember_input_device) services_.remember_input_device(opened);
  }

  void spawn_warmed_realtime_session(const RecordingConfig& config, bool capture_context) {
    if (warm_in_flight_->exchange(true)) return;
    // The next take would carry the text on screen in its start message: nothing to warm.
    if (captures_screen_text(capture_context)) {
      warm_in_flight_->store(false, std::memory_order_release);
      return;
    }
    const realtime::SessionStartInput& start = config.start;
    const RecordingServices& services = services_;
    threads_.spawn([&services, start, flag = warm_in_flight_] {
      struct Clear {
        std::atomic<bool>& f;
        ~Clear() { f.store(false, std::memory_order_release); }
      } clear{*flag};
      const auto transport = realtime_transport(services);
      if (auto warmed = realtime::warm_realtime_session(transport, start, services.production); !warmed)
        ZARN_LOG_DEBUG(kTarget, "[recording-actor] Selected model realtime warmup skipped: {}",
                       warmed.error());
    });
  }

  void handle_prewarm() {
    if (state_ == ActorState::Recording) return;
    if (prewarm_in_flight_->exchange(true)) return;
    const RecordingServices& services = services_;
    threads_.spawn([&services, flag = prewarm_in_flight_] {
      struct Clear {
        std::atomic<bool>& f;
        ~Clear() { f.store(false, std::memory_order_release); }
      } clear{*flag};
      const auto transport = realtime_transport(services);
      realtime::prewarm_worker_socket(transport, services.production);
    });
  }

  enum class BackgroundHogCleanup { No, Yes };

  // What the microphone gave the take: its level, and the file being written from it (none when
  // nothing was captured).
  struct CapturedAudio {
    float peak_level = 0.0f;
    std::optional<EncodedTake> encoding;
  };

  // What the transcription of a take produced: the realtime session's result or the file
  // fallback's, with the audio the take keeps.
  struct TakeTranscript {
    std::optional<realtime::RealtimeUploadResult> upload_result;
    std::optional<FileTranscript> fallback;
    std::optional<std::string> audio_path;
    std::optional<std::string> audio_save_id;
  };

  asio::awaitable<Result<TranscriptionResult>> handle_stop(BackgroundHogCleanup background) {
    if (state_ == ActorState::Idle || !take_)
      co_return std::unexpected(std::string("[E002] No active recording session"));
    Take take = std::move(*take_);
    take_.reset();
    set_state(ActorState::Idle);

    const CapturedAudio audio = end_capture(take, background);
    const auto measured_duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now() - take.started_at).count());
    const auto transcription_started_at = Clock::now();

    realtime::RealtimeOutcome outcome = CO_TRY(co_await await_upload(take));
    const auto edit_selection = committed_edit_selection(take);
    // The file fallback edits the same selection as the realtime session would have.
    take.config.start.edit_selection =
        edit_selection ? std::optional<std::string>(edit_selection->text) : std::nullopt;

    TakeTranscript transcript = CO_TRY(co_await transcribe(take, std::move(outcome), audio.encoding));
    if (transcript.upload_result && !edit_selection)
      finish_realtime_text(*transcript.upload_result, take.config);

    TranscriptionResult result =
        transcript.fallback ? transcription_result_of(*transcript.fallback, measured_duration_ms)
                            : transcription_result_of(*transcript.upload_result, measured_duration_ms);
    result.audio_path = transcript.audio_path;
    result.audio_save_id = transcript.audio_save_id;
    result.peak_level = audio.peak_level;

    const auto transcription_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - transcription_started_at)
            .count();
    co_await deliver_result(take, edit_selection.get(), result);
    const auto& upload_result = transcript.upload_result;
    ZARN_LOG_INFO(
        kTarget,
        "[recording] Complete: {}ms audio, {}ms transcription, model={}, peak_level={:.4f}, "
        "realtime_session={}, replay_attempts={}, edit_applied={}",
        *result.duration_ms, transcription_ms, "dictation", audio.peak_level,
        upload_result ? upload_result->metrics.session_id.value_or("none") : std::string("none"),
        upload_result ? optional_text(upload_result->metrics.replay_attempt_count) : std::string("None"),
        result.edit_applied ? fmt::format("Some({})", *result.edit_applied) : std::string("None"));
    co_return result;
  }

  // The take stops recording: the shared flag drops, the upload is told the audio has ended, the
  // microphone closes and gives its device back, and the captured samples start encoding.
  CapturedAudio end_capture(Take& take, BackgroundHogCleanup background) {
    recording_flag_->store(false, std::memory_order_release);
    take.stop_requested->store(true, std::memory_order_release);
    if (auto paused = take.stream->stream().pause(); !paused)
      ZARN_LOG_WARN(kTarget, "[recording-actor] Failed to pause stream: {}", paused.error().text);
    take.stream.reset();

    clear_exclusive_use(take, background);

    std::vector<std::int16_t> samples;
    {
      std::lock_guard lock(take.samples->mu);
      samples.swap(take.samples->samples);
    }
    int peak = 0;
    bool non_zero = false;
    for (auto s : samples) {
      peak = std::max(peak, std::abs(static_cast<int>(s)));
      non_zero = non_zero || s != 0;
    }
    CapturedAudio audio;
    audio.peak_level = samples.empty() ? 0.0f : static_cast<float>(peak) / 32767.0f;
    ZARN_LOG_DEBUG(kTarget,
                   "[recording-actor] Audio buffer analysis - samples={}, peak_level={:.6f}, has_non_zero={}",
                   samples.size(), audio.peak_level, non_zero);
    if (samples.empty()) {
      ZARN_LOG_ERROR(kTarget, "[recording-actor] PCM buffer is empty - no audio was captured");
      return audio;
    }
    auto encoded = std::make_shared<std::promise<Result<std::string>>>();
    audio.encoding = encoded->get_future().share();
    threads_.spawn(
        [encoded, samples = std::move(samples), rate = take.sample_rate, folder = services_.audio_folder] {
          try {
            encoded->set_value(audio_devices::encode_to_opus(samples, rate, folder));
          } catch (...) {
            encoded->set_exception(std::current_exception());
          }
        });
    return audio;
  }

  // The realtime session's outcome; a task that ended abnormally (its exception, or a promise it
  // never kept) is the error.
  static asio::awaitable<Result<realtime::RealtimeOutcome>> await_upload(const Take& take) {
    auto upload = take.upload;
    auto awaited = co_await runtime::spawn_blocking([upload]() -> Result<realtime::RealtimeOutcome> {
      try {
        return upload.get();
      } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
      }
    });
    if (!awaited) co_return std::unexpected(fmt::format("Upload task panicked: {}", awaited.error()));
    co_return std::move(*awaited);
  }

  // The selection an edit-mode take edits: only a verdict committed as armed has one.
  static std::shared_ptr<const accessibility::EditSelection> committed_edit_selection(const Take& take) {
    if (!take.edit_session_rx) return nullptr;
    const auto verdict = take.edit_session_rx->current();
    if (verdict.verdict == EditVerdict::Armed) return verdict.selection;
    if (verdict.verdict == EditVerdict::Pending)
      ZARN_LOG_WARN(kTarget,
                    "[recording-actor] Edit session verdict was never committed; treating this recording as "
                    "plain dictation");
    return nullptr;
  }

  // The realtime text with the audio kept for a deferred save, or, when the session failed in a
  // way that allows it, the file fallback's text over the encoded take.
  asio::awaitable<Result<TakeTranscript>> transcribe(const Take& take, realtime::RealtimeOutcome outcome,
                                                     const std::optional<EncodedTake>& encoding) {
    TakeTranscript transcript;
    if (outcome) {
      if (!encoding)
        co_return std::unexpected(std::string("Session ended without audio file - internal error"));
      transcript.upload_result = std::move(*outcome);
      transcript.audio_save_id = services_.saves.register_save(*encoding);
      co_return transcript;
    }
    const auto& e = outcome.error();
    const auto line = fmt::format(
        "{}, session_id={}, provider_connect_ms={}, finalization_wait_ms={}, replay_attempts={}", e.message,
        e.metrics.session_id.value_or("unknown"), optional_text(e.metrics.provider_connect_ms),
        optional_text(e.metrics.finalization_wait_ms), optional_text(e.metrics.replay_attempt_count));
    if (e.allows_file_fallback == realtime::FileFallback::Refused) {
      ZARN_LOG_ERROR(kTarget, "[recording-actor] Real-time upload failed: {}", line);
      co_return std::unexpected(e.message);
    }
    if (!encoding)
      co_return std::unexpected(std::string("Session ended without audio file - internal error"));
    auto enc = *encoding;
    auto encoded = co_await runtime::spawn_blocking([enc]() -> Result<Result<std::string>> {
      try {
        return enc.get();
      } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
      }
    });
    if (!encoded) co_return std::unexpected(fmt::format("Audio encoding task panicked: {}", encoded.error()));
    auto path = std::move(*encoded);
    if (!path) {
      ZARN_LOG_ERROR(kTarget, "[recording-actor] Failed to save audio file: {}", path.error());
      co_return std::unexpected(path.error());
    }
    transcript.audio_path = *path;
    const std::string model = transcription::resolve_file_fallback_model(take.config.online_model_id);
    ZARN_LOG_WARN(
        kTarget,
        "[recording-actor] Real-time upload failed, retrying via prerecorded upload with model={}: {}", model,
        line);
    FileTranscriber& transcriber = services_.file_transcriber;
    const RecordingConfig& config = take.config;
    const std::filesystem::path file = *path;
    auto fallback = co_await runtime::spawn_blocking(
        [&transcriber, &config, file, model] { return transcriber.transcribe(file, model, config); });
    if (!fallback)
      co_return std::unexpected(fmt::format("Real-time upload failed: {}; prerecorded fallback failed: {}",
                                            e.message, fallback.error()));
    transcript.fallback = std::move(*fallback);
    co_return transcript;
  }

  // A realtime transcript gets the user's snippets and the trailing-period rule here; the
  // dictionary corrections travelled to the worker unless the take skips context.
  static void finish_realtime_text(realtime::RealtimeUploadResult& upload, const RecordingConfig& config) {
    auto& text = upload.text;
    if (!config.snippets.empty()) text = transcription::apply_snippet_replacements(text, config.snippets);
    const auto& settings = config.start.settings;
    if (!config.capture_context && !settings.dictionaryCorrections.empty())
      text = transcription::apply_snippet_replacements(
          text, corrections_as_replacements(settings.dictionaryCorrections));
    text = transcription::remove_trailing_period_if_very_casual(text, settings.useCapitalization);
  }

  // A take that started from a selection edits it, whatever auto-paste says; any other take is
  // delivered as its options ask.
  asio::awaitable<void> deliver_result(Take& take, const accessibility::EditSelection* edit_selection,
                                       TranscriptionResult& result) {
    if (edit_selection) {
      result.edit_applied = co_await services_.delivery.apply_edit_replacement(std::move(take.clipboard),
                                                                               *edit_selection, result.text);
      co_return;
    }
    const bool press_return = take.config.enter_mode == EnterMode::On &&
                              take.config.auto_paste == AutoPaste::On &&
                              result.peak_level.value_or(0.0f) >= 0.01f;
    if (press_return)
      ZARN_LOG_DEBUG(kTarget, "[recording-actor] Enter mode active; will press Return after paste");
    co_await services_.delivery.deliver(std::move(take.clipboard), result.text, take.config.auto_paste,
                                        press_return ? PressReturn::Yes : PressReturn::No);
  }

  void clear_exclusive_use(Take& take, BackgroundHogCleanup background) {
    auto device = take.hog_guard.take_over();
    // A meeting that records or is paused keeps the device; when its state cannot be read the
    // take's own meeting flag decides.
    auto meeting_records = [read = services_.meeting_recording, fallback = take.config.meeting_active] {
      if (!read) return fallback;
      auto answer = read();
      if (!answer) return fallback;
      auto& recording = *answer;
      if (!recording) {
        ZARN_LOG_WARN(kTarget, "[recording-actor] Failed to read meeting state during hog cleanup: {}",
                      recording.error());
        return fallback;
      }
      return *recording;
    };
    const audio_devices::DeviceLayer& devices = services_.devices;
    auto clear = [&devices, device] {
      if (device) {
        (void)devices.clear_device_hog_by_label(*device);
      } else {
        (void)devices.clear_default_input_hog();
      }
    };
    if (background == BackgroundHogCleanup::No) {
      if (!meeting_records()) clear();
      return;
    }
    // Off the stop's path; a take that started meanwhile keeps its device.
    threads_.spawn([meeting_records, clear, flag = recording_flag_] {
      if (meeting_records()) return;
      if (!flag->load(std::memory_order_acquire)) clear();
    });
  }

  const RecordingServices& services_;
  // Joined in the destructor's body, after the take they may be waiting on is gone.
  TaskThreads threads_;
  std::shared_ptr<std::atomic<bool>> recording_flag_;
  ActorState state_ = ActorState::Idle;
  std::optional<Take> take_;
  std::optional<Clock::time_point> last_take_started_at_;
  std::shared_ptr<std::atomic<bool>> prewarm_in_flight_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> warm_in_flight_ = std::make_shared<std::atomic<bool>>(false);
};

// The dictated text of either transcript; both carry the same three members.
template <class Transcript>
TranscriptionResult dictated_result(const Transcript& transcript, std::uint64_t measured_duration_ms) {
  TranscriptionResult result;
  result.text = transcript.text;
  result.duration_ms = transcript.duration_ms.value_or(measured_duration_ms);
  result.edit_instruction = transcript.edit_instruction;
  return result;
}

}  // namespace

TranscriptionResult transcription_result_of(const realtime::RealtimeUploadResult& upload,
                                            std::uint64_t measured_duration_ms) {
  return dictated_result(upload, measured_duration_ms);
}

TranscriptionResult transcription_result_of(const FileTranscript& fallback,
                                            std::uint64_t measured_duration_ms) {
  return dictated_result(fallback, measured_duration_ms);
}

types::StreamingResult streaming_result_of(TranscriptionResult result) {
  return types::StreamingResult{std::move(result.text),
                                std::move(result.audio_path),
                                std::move(result.audio_save_id),
                                result.duration_ms,
                                result.peak_level,
                                std::move(result.edit_instruction),
                                result.edit_applied};
}

asio::awaitable<Result<void>> RecordingActorHandle::start(RecordingConfig config) const {
  co_return co_await handle_.request<Result<void>>([&config](runtime::OneshotSender<Result<void>> reply) {
    return RecordingCommand(StartCommand{std::move(config), std::move(reply)});
  });
}

asio::awaitable<Result<TranscriptionResult>> RecordingActorHandle::stop() const {
  co_return co_await handle_.request<Result<TranscriptionResult>>(
      [](runtime::OneshotSender<Result<TranscriptionResult>> reply) {
        return RecordingCommand(StopCommand{std::move(reply)});
      });
}

asio::awaitable<Result<void>> RecordingActorHandle::prewarm_realtime_ws() const {
  co_return co_await handle_.request<Result<void>>([](runtime::OneshotSender<Result<void>> reply) {
    return RecordingCommand(PrewarmCommand{std::move(reply)});
  });
}

Result<std::shared_ptr<RecordingActorHandle>> spawn_recording_actor(
    const RecordingServices& services, std::shared_ptr<std::atomic<bool>> recording_flag) {
  runtime::ActorOptions options;
  options.thread_name = "recording-actor";
  options.capacity = 16;
  options.on_failure = [](runtime::ActorFailure failure, std::string_view what) {
    if (failure == runtime::ActorFailure::RuntimeUnavailable) {
      ZARN_LOG_ERROR(kTarget, "failed to create recording actor runtime: {}", what);
    } else {
      ZARN_LOG_ERROR(kTarget, "[recording-actor] Actor failed: {}", what);
    }
  };
  const RecordingServices* s = &services;
  auto handle = runtime::spawn_actor<RecordingCommand>(
      std::move(options),
      [s, recording_flag](runtime::Mailbox<RecordingCommand>& mailbox) -> asio::awaitable<void> {
        Actor actor(*s, recording_flag);
        co_await actor.run(mailbox);
      });
  if (!handle) return std::unexpected("failed to spawn recording actor thread: " + handle.error());
  return std::make_shared<RecordingActorHandle>(std::move(*handle));
}

}  // namespace zarn::dictation
