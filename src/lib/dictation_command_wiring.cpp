#include "lib/dictation_command_wiring.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdlib>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/paths/paths.hpp"
#include "dictation/recording_options.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "state/types.hpp"

namespace zarn {
namespace {

constexpr std::string_view kTarget = "zarn_lib::recording";

std::shared_ptr<const realtime::TlsClientContext> tls_context() {
  std::filesystem::path extra_ca;
#ifdef ZARN_TEST_SEAMS
  // Test runs trust their own certificate authority besides the system's.
  if (const char* ca = std::getenv("ZARN_TEST_CA_FILE"); ca != nullptr && *ca != '\0') extra_ca = ca;
#endif
  auto tls = realtime::TlsClientContext::create(extra_ca);
  if (!tls) {
    ZARN_LOG_ERROR(kTarget, "[recording] TLS for the realtime worker unavailable: {}", tls.error());
    return nullptr;
  }
  return *tls;
}

std::filesystem::path audio_folder() {
  auto temp = paths::zarn_temp_dir();
  return temp ? *temp : std::filesystem::temp_directory_path();
}

std::shared_ptr<dictation::RecordingActorHandle> actor_of(const std::shared_ptr<AppState>& state) {
  return std::dynamic_pointer_cast<dictation::RecordingActorHandle>(state->clone_recording_actor_handle());
}

bool actor_gone(const std::string& error) { return error == "Actor not running" || error == "Actor stopped"; }

boost::asio::awaitable<Result<void>> start_recording(const CommandContext& ctx,
                                                     dictation::StartRecordingOptions options) {
  auto state = ctx.state;
  shell::AppHandle* app = ctx.app;
  if (!state) co_return std::unexpected(std::string("Application state unavailable"));
  if (state->recording_block->is_blocked())
    co_return std::unexpected(std::string("Recording is currently blocked"));
  if (state->start_in_progress.exchange(true)) {
    ZARN_LOG_INFO(kTarget, "{} Ignoring start_recording: a start is already in progress",
                  logging::kShellPrefix);
    co_return Result<void>{};
  }
  struct ClearInProgress {
    AppState& s;
    ~ClearInProgress() { s.start_in_progress.store(false); }
  } clear{*state};
  ZARN_LOG_INFO(kTarget, "[recording] Starting recording (meeting_active=false)");
  dictation::TakeContext context{state->selected_input_device.get(), false, std::nullopt};
  if (!options.onlineModelId) {
    auto settings = settings::load_settings();
    if (settings) context.settings_model = settings->online_model_id;
  }
  const auto config = dictation::build_recording_config(std::move(options), context);
  Result<void> started = std::unexpected(std::string("Actor not running"));
  if (auto actor = actor_of(state)) started = co_await actor->start(config);
  if (!started && actor_gone(started.error())) {
    ZARN_LOG_WARN(kTarget, "[recording] Recording actor unavailable ({}). Respawning and retrying once.",
                  started.error());
    state->respawn_recording_actor();
    if (auto actor = actor_of(state)) started = co_await actor->start(config);
  }
  if (!started) {
    ZARN_LOG_ERROR(kTarget, "[recording] Failed to start: {}", started.error());
    if (app) app->emit("recording-state", json::Value(false));
  }
  co_return started;
}

boost::asio::awaitable<Result<types::StreamingResult>> stop_recording(const CommandContext& ctx) {
  auto state = ctx.state;
  if (!state) co_return std::unexpected(std::string("Application state unavailable"));
  state->start_in_progress.store(false);
  Result<dictation::TranscriptionResult> stopped = std::unexpected(std::string("Actor not running"));
  if (auto actor = actor_of(state)) stopped = co_await actor->stop();
  if (!stopped && actor_gone(stopped.error())) {
    ZARN_LOG_WARN(kTarget,
                  "[recording] Recording actor unavailable while stopping ({}). Respawning for next session.",
                  stopped.error());
    state->respawn_recording_actor();
    ZARN_LOG_INFO(kTarget, "[recording] Recording actor respawned (reason={}, path=stop)", stopped.error());
  }
  if (!stopped) {
    ZARN_LOG_ERROR(kTarget, "[recording] Failed to stop: {}", stopped.error());
    co_return std::unexpected(stopped.error());
  }
  co_return types::StreamingResult{stopped->text,        stopped->audio_path, stopped->audio_save_id,
                                   stopped->duration_ms, stopped->peak_level, stopped->edit_instruction,
                                   stopped->edit_applied};
}

}  // namespace

DictationAssembly::DictationAssembly(const config::Config& config, AudioAssembly& audio,
                                     AccessibilityAssembly& accessibility, auth_storage::TokenStore& accounts,
                                     worker_token::WorkerTokenStore& tokens, shell::AppHandle& app,
                                     const runtime::Clock& clock)
    : tls_(tls_context()),
      connector_(tls_, [&tokens] { return tokens.get(); }),
      microphone_(audio.devices(), audio.stream_counter()),
      worker_auth_(accounts, tokens),
      transcription_client_(http_, worker_auth_, config.transcription_api_url),
      file_transcriber_(transcription_client_),
      delivery_(
          accessibility.clipboard(), accessibility.pasteboard(), accessibility.paste_window(),
          accessibility.probes(),
          [&app](std::string_view event, json::Value payload) { app.emit(event, std::move(payload)); },
          clock),
      saves_([&app](const std::string& save_id, const Result<std::string>& outcome) {
        json::Object payload;
        payload.push_back({"audioSaveId", json::Value(save_id)});
        payload.push_back({"audioPath", outcome ? json::Value(*outcome) : json::Value(nullptr)});
        payload.push_back({"error", outcome ? json::Value(nullptr) : json::Value(outcome.error())});
        app.emit("recording-audio-saved", json::Value(std::move(payload)));
      }),
      services_{audio.devices(),
                microphone_,
                connector_,
                slots_,
                [url = config.transcription_api_url] { return url; },
                file_transcriber_,
                delivery_,
                saves_,
                audio_folder(),
                {},
                config.is_production} {}

state::RecordingActorHandle DictationAssembly::spawn(std::shared_ptr<std::atomic<bool>> recording_flag) {
  auto handle = dictation::spawn_recording_actor(services_, std::move(recording_flag));
  if (!handle) {
    ZARN_LOG_ERROR(kTarget, "{}", handle.error());
    return nullptr;
  }
  return *handle;
}

void register_dictation_commands(CommandRegistry& registry, DictationAssembly& dictation) {
  registry.add("start_recording", &start_recording)
      .add("stop_recording", &stop_recording)
      .add("prewarm_realtime_transcription",
           [](const CommandContext& ctx) -> boost::asio::awaitable<Result<void>> {
             auto actor = ctx.state ? actor_of(ctx.state) : nullptr;
             if (!actor) co_return std::unexpected(std::string("Actor not running"));
             co_return co_await actor->prewarm_realtime_ws();
           })
      .add("wait_for_deferred_recording_audio",
           [&dictation](std::string audio_save_id) -> boost::asio::awaitable<Result<std::string>> {
             auto& saves = dictation.saves();
             co_return co_await runtime::spawn_blocking(
                 [&saves, id = std::move(audio_save_id)] { return saves.wait(id, std::chrono::minutes(2)); });
           });
}

}  // namespace zarn
