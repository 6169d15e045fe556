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
#include "realtime/warmup.hpp"
#include "transcription/file_transcription.hpp"
#include "transcription/post_processing.hpp"

namespace zarn::dictation {
namespace {

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
constexpr std::string_view kTarget = "zarn_lib::recording_actor";
constexpr auto kFreshSessionGap = std::chrono::milliseconds(600000);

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
  HogModeGuard& operator=(HogModeGuard&&) = delete;
  ~HogModeGuard() {
    if (disarmed || !devices) return;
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

struct Take {
  std::unique_ptr<audio_devices::SafeStream> stream;
  std::shared_future<realtime::RealtimeOutcome> upload;
  std::shared_ptr<std::atomic<bool>> stop_requested;
  std::shared_ptr<audio_devices::TakeBuffer> samples;
  RecordingConfig config;
  HogModeGuard hog_guard;
  Clock::time_point started_at;
  std::uint32_t sample_rate = 0;
  TakeClipboard clipboard;
};

enum class ActorState { Idle, Recording };

class Actor {
 public:
  Actor(const RecordingServices& services, std::shared_ptr<std::atomic<bool>> flag)
      : services_(services), recording_flag_(std::move(flag)) {}

  ~Actor() {
    // A take dropped without a stop: its capture closes and the shared flag no longer claims a
    // recording (the stop would have cleared it).
    if (take_) recording_flag_->store(false, std::memory_order_release);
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

  Result<void> handle_start(RecordingConfig config) {
    if (state_ == ActorState::Recording)
      return std::unexpected(std::string("[E001] Cannot start: recording already in progress"));
    auto [queue_tx, queue_rx] = audio_devices::pcm_queue(audio_devices::kRealtimeQueueCapacity);
    auto capture =
        services_.microphone.start_capture_with_streaming(config.input_device_id, std::move(queue_tx));
    if (!capture) return std::unexpected(capture.error());
    config.input_device_id = capture->device_id.empty() ? std::nullopt : std::optional(capture->device_id);

    auto stop_requested = std::make_shared<std::atomic<bool>>(false);
    // The upload task: the realtime session, on a thread of its own so that its blocking socket
    // work never holds the actor's loop. Dropping the future detaches it; nothing cancels it.
    auto outcome = std::make_shared<std::promise<realtime::RealtimeOutcome>>();
    std::shared_future<realtime::RealtimeOutcome> upload = outcome->get_future().share();
    realtime::RealtimeSessionInput input{config.start, std::move(queue_rx), capture->sample_rate,
                                         stop_requested};
    const RecordingServices& services = services_;
    std::thread([&services, outcome, input = std::move(input)]() mutable {
      const realtime::RealtimeTransport transport{services.connector, services.slots, services.service_url(),
                                                  services.limits};
      outcome->set_value(realtime::run_realtime_session(transport, std::move(input)));
    }).detach();

    // The clipboard as the user had it, for a take that will paste.
    auto clipboard = services_.delivery.begin_take(config);
    const auto now = Clock::now();
    // A fresh session (no take yet, or the previous one started ten minutes or more ago) warms
    // a started session for the next take.
    const bool fresh = !last_take_started_at_ || now - *last_take_started_at_ >= kFreshSessionGap;
    if (fresh) spawn_warmed_realtime_session(config.start);
    HogModeGuard guard(services_.devices, config.input_device_id, config.meeting_active);
    take_.emplace(Take{std::move(capture->stream), std::move(upload), std::move(stop_requested),
                       std::move(capture->samples), std::move(config), std::move(guard), now,
                       capture->sample_rate, std::move(clipboard)});
    last_take_started_at_ = now;
    set_state(ActorState::Recording);
    recording_flag_->store(true, std::memory_order_release);
    return {};
  }

  void spawn_warmed_realtime_session(const realtime::SessionStartInput& start) {
    if (warm_in_flight_->exchange(true)) return;
    const RecordingServices& services = services_;
    std::thread([&services, start, flag = warm_in_flight_] {
      struct Clear {
        std::atomic<bool>& f;
        ~Clear() { f.store(false, std::memory_order_release); }
      } clear{*flag};
      const realtime::RealtimeTransport transport{services.connector, services.slots, services.service_url(),
                                                  services.limits};
      if (auto warmed = realtime::warm_realtime_session(transport, start, services.production); !warmed)
        ZARN_LOG_DEBUG(kTarget, "[recording-actor] Selected model realtime warmup skipped: {}",
                       warmed.error());
    }).detach();
  }

  void handle_prewarm() {
    if (state_ == ActorState::Recording) return;
    if (prewarm_in_flight_->exchange(true)) return;
    const RecordingServices& services = services_;
    std::thread([&services, flag = prewarm_in_flight_] {
      struct Clear {
        std::atomic<bool>& f;
        ~Clear() { f.store(false, std::memory_order_release); }
      } clear{*flag};
      if (services.slots.has_socket()) return;
      auto url = realtime::worker_realtime_ws_url(services.service_url());
      if (!url) {
        ZARN_LOG_DEBUG(kTarget, "[recording-actor] Realtime websocket prewarm skipped: {}", url.error());
        return;
      }
      if (realtime::should_skip_realtime_ws_prewarm(*url, services.production)) {
        ZARN_LOG_DEBUG(kTarget, "[recording-actor] Realtime websocket prewarm skipped for local worker");
        return;
      }
      // The connect's own limits (per candidate and handshake) stay within the prewarm's 4 seconds.
      auto socket = services.connector.connect(*url);
      if (!socket) {
        ZARN_LOG_DEBUG(kTarget, "[recording-actor] Realtime websocket prewarm skipped: {}", socket.error());
        return;
      }
      services.slots.store_socket(std::move(*socket), realtime::kFreshSocketTtlMs);
      ZARN_LOG_DEBUG(kTarget, "[recording-actor] Prewarmed realtime websocket for {}ms",
                     realtime::kFreshSocketTtlMs);
    }).detach();
  }

  enum class BackgroundHogCleanup { No, Yes };

  asio::awaitable<Result<TranscriptionResult>> handle_stop(BackgroundHogCleanup background) {
    if (state_ == ActorState::Idle || !take_)
      co_return std::unexpected(std::string("[E002] No active recording session"));
    Take take = std::move(*take_);
    take_.reset();
    set_state(ActorState::Idle);

    recording_flag_->store(false, std::memory_order_release);
    take.stop_requested->store(true, std::memory_order_release);
    if (auto paused = take.stream->stream().pause(); !paused)
      ZARN_LOG_WARN(kTarget, "[recording-actor] Failed to pause stream: {}", paused.error().text);
    take.stream.reset();

    clear_exclusive_use(take, background);

    const auto measured_duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - take.started_at).count());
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
    const float peak_level = samples.empty() ? 0.0f : static_cast<float>(peak) / 32767.0f;
    ZARN_LOG_DEBUG(kTarget,
                   "[recording-actor] Audio buffer analysis - samples={}, peak_level={:.6f}, has_non_zero={}",
                   samples.size(), peak_level, non_zero);

    std::optional<EncodedTake> encoding;
    if (!samples.empty()) {
      auto encoded = std::make_shared<std::promise<Result<std::string>>>();
      encoding = encoded->get_future().share();
      std::thread([encoded, samples = std::move(samples), rate = take.sample_rate,
                   folder = services_.audio_folder] {
        encoded->set_value(audio_devices::encode_to_opus(samples, rate, folder));
      }).detach();
    } else {
      ZARN_LOG_ERROR(kTarget, "[recording-actor] PCM buffer is empty - no audio was captured");
    }
    const auto transcription_started_at = Clock::now();

    auto upload = take.upload;
    realtime::RealtimeOutcome outcome = co_await runtime::spawn_blocking([upload] { return upload.get(); });

    std::optional<realtime::RealtimeUploadResult> upload_result;
    std::optional<FileTranscript> fallback;
    std::optional<std::string> audio_path;
    std::optional<std::string> audio_save_id;
    if (outcome) {
      if (!encoding)
        co_return std::unexpected(std::string("Session ended without audio file - internal error"));
      upload_result = std::move(*outcome);
      audio_save_id = services_.saves.register_save(*encoding);
    } else {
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
      auto path = co_await runtime::spawn_blocking([enc] { return enc.get(); });
      if (!path) {
        ZARN_LOG_ERROR(kTarget, "[recording-actor] Failed to save audio file: {}", path.error());
        co_return std::unexpected(path.error());
      }
      audio_path = *path;
      const std::string model = transcription::resolve_file_fallback_model(take.config.online_model_id);
      ZARN_LOG_WARN(
          kTarget,
          "[recording-actor] Real-time upload failed, retrying via prerecorded upload with model={}: {}",
          model, line);
      FileTranscriber& transcriber = services_.file_transcriber;
      const RecordingConfig& config = take.config;
      const std::filesystem::path file = *path;
      auto transcript = co_await runtime::spawn_blocking(
          [&transcriber, &config, file, model] { return transcriber.transcribe(file, model, config); });
      if (!transcript)
        co_return std::unexpected(fmt::format("Real-time upload failed: {}; prerecorded fallback failed: {}",
                                              e.message, transcript.error()));
      fallback = std::move(*transcript);
    }

    // A realtime transcript gets the user's snippets and the trailing-period rule here; the
    // dictionary corrections travelled to the worker unless the take skips context.
    if (upload_result) {
      auto& text = upload_result->text;
      if (!take.config.snippets.empty())
        text = transcription::apply_snippet_replacements(text, take.config.snippets);
      if (!take.config.capture_context && !take.config.start.dictionary_corrections.empty())
        text = transcription::apply_snippet_replacements(
            text, corrections_as_replacements(take.config.start.dictionary_corrections));
      text = transcription::remove_trailing_period_if_very_casual(text, take.config.start.use_capitalization);
    }

    TranscriptionResult result;
    if (fallback) {
      result.text = fallback->text;
      result.duration_ms = fallback->duration_ms.value_or(measured_duration_ms);
      result.edit_instruction = fallback->edit_instruction;
    } else {
      result.text = upload_result->text;
      result.duration_ms = upload_result->duration_ms.value_or(measured_duration_ms);
      result.edit_instruction = upload_result->edit_instruction;
    }
    result.audio_path = audio_path;
    result.audio_save_id = audio_save_id;
    result.peak_level = peak_level;

    const bool press_return = take.config.enter_mode == EnterMode::On &&
                              take.config.auto_paste == AutoPaste::On && peak_level >= 0.01f;
    if (press_return)
      ZARN_LOG_DEBUG(kTarget, "[recording-actor] Enter mode active; will press Return after paste");
    const auto transcription_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - transcription_started_at)
            .count();
    co_await services_.delivery.deliver(std::move(take.clipboard), result.text, take.config.auto_paste,
                                        press_return ? PressReturn::Yes : PressReturn::No);

    ZARN_LOG_INFO(
        kTarget,
        "[recording] Complete: {}ms audio, {}ms transcription, model={}, peak_level={:.4f}, "
        "realtime_session={}, replay_attempts={}, edit_applied={}",
        *result.duration_ms, transcription_ms, "dictation", peak_level,
        upload_result ? upload_result->metrics.session_id.value_or("none") : std::string("none"),
        upload_result ? optional_text(upload_result->metrics.replay_attempt_count) : std::string("None"),
        "None");
    co_return result;
  }

  void clear_exclusive_use(Take& take, BackgroundHogCleanup background) {
    auto device = take.hog_guard.take_over();
    if (take.config.meeting_active) return;
    const audio_devices::DeviceLayer& devices = services_.devices;
    auto clear = [&devices, device] {
      if (device) {
        (void)devices.clear_device_hog_by_label(*device);
      } else {
        (void)devices.clear_default_input_hog();
      }
    };
    if (background == BackgroundHogCleanup::No) {
      clear();
      return;
    }
    // Off the stop's path; a take that started meanwhile keeps its device.
    std::thread([clear, flag = recording_flag_] {
      if (!flag->load(std::memory_order_acquire)) clear();
    }).detach();
  }

  const RecordingServices& services_;
  std::shared_ptr<std::atomic<bool>> recording_flag_;
  ActorState state_ = ActorState::Idle;
  std::optional<Take> take_;
  std::optional<Clock::time_point> last_take_started_at_;
  std::shared_ptr<std::atomic<bool>> prewarm_in_flight_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> warm_in_flight_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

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
