#include "lib/dictation_command_wiring.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdlib>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/paths/paths.hpp"
#include "dictation/recording_options.hpp"
#include "dictation/recording_state_event.hpp"
#include "platform/screen_capture/x11_screen_capture.hpp"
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

// The takes' audio goes to our private "zarn" folder under the temporary root and nowhere else:
// the shared root would give other local users a predictable name to plant or read. Empty when
// there is no temporary root at all; every start then refuses (see `start_recording`).
std::filesystem::path planned_audio_folder() {
  auto root = paths::temp_dir();
  return root ? *root / paths::kTempFolderName : std::filesystem::path();
}

// Checked at every start, as the folder is: a link or a folder of another user planted since the
// last take is refused before any audio is captured.
Result<void> require_audio_folder(const std::filesystem::path& planned) {
  auto folder = paths::zarn_temp_dir();
  if (!folder)
    return std::unexpected(
        fmt::format("Zarn cannot record: its private temporary folder is unavailable ({})", folder.error()));
  if (*folder != planned)
    return std::unexpected(fmt::format(
        "Zarn cannot record: its private temporary folder moved to {} since start-up; restart Zarn",
        folder->string()));
  return {};
}

std::shared_ptr<dictation::RecordingActorHandle> actor_of(const std::shared_ptr<AppState>& state) {
  return std::dynamic_pointer_cast<dictation::RecordingActorHandle>(state->clone_recording_actor_handle());
}

bool actor_gone(const std::string& error) { return error == "Actor not running" || error == "Actor stopped"; }

// ["a", "b"]
std::string debug_texts(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", texts[i]);
  return out + "]";
}

// Whether a meeting records or is paused. No meeting subsystem is part of the build yet and the
// shared state's meeting handle offers no state query, so the answer is always unreadable.
Result<bool> read_meeting_active(const AppState&) {
  return std::unexpected(std::string("Meeting actor not running"));
}

Result<void> no_actor() { return std::unexpected(std::string("Actor not running")); }

boost::asio::awaitable<Result<void>> start_with_actor_recovery(const std::shared_ptr<AppState>& state,
                                                               dictation::RecordingConfig config) {
  Result<void> started = no_actor();
  if (auto actor = actor_of(state)) started = co_await actor->start(config);
  if (started || !actor_gone(started.error())) co_return started;
  const std::string reason = started.error();
  ZARN_LOG_WARN(kTarget,
                "[recording] Recording actor unavailable while starting ({}). Respawning and retrying.",
                reason);
  state->respawn_recording_actor();
  ZARN_LOG_INFO(kTarget, "[recording] Recording actor respawned (reason={}, path=start)", reason);
  started = no_actor();
  if (auto actor = actor_of(state)) started = co_await actor->start(std::move(config));
  co_return started;
}

boost::asio::awaitable<Result<void>> start_recording(const DictationAssembly& dictation,
                                                     const CommandContext& ctx,
                                                     dictation::StartRecordingOptions options) {
  auto state = ctx.state;
  shell::AppHandle* app = ctx.app;
  if (!state) co_return std::unexpected(std::string("Application state unavailable"));
  if (state->recording_block->is_blocked())
    co_return std::unexpected(std::string("Recording is currently blocked"));
  if (auto folder = require_audio_folder(dictation.audio_folder()); !folder) {
    ZARN_LOG_ERROR(kTarget, "[recording] Failed to start: {}", folder.error());
    co_return std::unexpected(folder.error());
  }
  if (state->start_in_progress.exchange(true)) {
    ZARN_LOG_INFO(kTarget, "{} start_recording ignored: start already in progress", logging::kShellPrefix);
    co_return Result<void>{};
  }
  struct ClearInProgress {
    AppState& s;
    ~ClearInProgress() { s.start_in_progress.store(false, std::memory_order_release); }
  } clear{*state};
  dictation::TakeContext context{state->selected_input_device.get(), false, std::nullopt};
  const std::string language = options.language.value_or("en");
  if (auto meeting = read_meeting_active(*state); meeting) {
    context.meeting_active = *meeting;
  } else {
    ZARN_LOG_WARN(kTarget, "[recording] Failed to read meeting recording state before quick start: {}",
                  meeting.error());
  }
  ZARN_LOG_INFO(
      kTarget,
      "[recording] Starting: mode={}, lang={}, snippets={}, hints={}, corrections={}, meeting_active={}",
      "online", language, options.snippets ? options.snippets->size() : 0,
      debug_texts(options.dictionaryHints.value_or(std::vector<std::string>{})),
      options.dictionaryCorrections ? options.dictionaryCorrections->size() : 0, context.meeting_active);
  if (!options.onlineModelId) {
    auto settings = settings::load_settings();
    if (settings) context.settings_model = settings->online_model_id;
  }
  auto config = dictation::build_recording_config(std::move(options), context);
  auto started = co_await start_with_actor_recovery(state, std::move(config));
  if (!started) {
    ZARN_LOG_ERROR(kTarget, "[recording] Failed to start: {}", started.error());
    if (app) app->send(json::EventMessage::of(dictation::RecordingStateEvent{false}));
  }
  co_return started;
}

boost::asio::awaitable<Result<types::StreamingResult>> stop_recording(DictationAssembly& dictation,
                                                                      const CommandContext& ctx) {
  auto state = ctx.state;
  if (!state) co_return std::unexpected(std::string("Application state unavailable"));
  state->start_in_progress.exchange(false);
  dictation.reset_level_monitor();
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

// The two reasons the front end may set; "startup" is the back end's own.
constexpr std::array<std::string_view, 2> kRendererBlockReasons = {"external-blockers", "shortcut-capture"};

Result<void> set_recording_blocked(AppState& state, const std::string& reason, bool blocked) {
  if (std::ranges::find(kRendererBlockReasons, reason) == kRendererBlockReasons.end()) {
    ZARN_LOG_ERROR(kTarget, "[recording-block] refusing unknown block reason '{}'; known reasons are {}",
                   reason, "[\"external-blockers\", \"shortcut-capture\"]");
    return std::unexpected(fmt::format("Unknown recording block reason '{}'", reason));
  }
  state.recording_block->set(reason, blocked);
  return {};
}

// What a take reads of the desktop: the focus observer's switch and cache, and the fresh
// selection read of the edit probes, which declines when Zarn itself is frontmost.
class DesktopTakeAccessibility final : public dictation::TakeAccessibility {
 public:
  explicit DesktopTakeAccessibility(AccessibilityAssembly& accessibility) : accessibility_(accessibility) {}
  bool observer_enabled() const override { return accessibility_.observer().observer_enabled(); }
  accessibility::CachedContext cached_context() const override {
    return accessibility_.observer().get_cached_context();
  }
  std::optional<accessibility::EditSelection> read_frontmost_selection_fresh() override {
    return accessibility_.probes().read_frontmost_selection_fresh(std::string(paths::kBundleIdentifier));
  }

 private:
  AccessibilityAssembly& accessibility_;
};

// Keeps the microphone a take fell back to as the selected one, for the next take and the next
// launch.
void remember_input_device(AudioAssembly& audio, const std::string& device_id) {
  if (auto* stateful = audio.stateful()) stateful->state->selected_input_device.set(device_id);
  auto settings = settings::load_settings();
  if (!settings) {
    ZARN_LOG_WARN(kTarget,
                  "[recording-actor] Failed to load settings while persisting fallback microphone '{}': {}",
                  device_id, settings.error());
    return;
  }
  if (settings->selected_device_id == device_id) return;
  // Under the settings lock: a setter running meanwhile keeps its own change.
  if (auto saved =
          settings::update_settings([&](settings::Settings& s) { s.selected_device_id = device_id; });
      !saved)
    ZARN_LOG_WARN(kTarget, "[recording-actor] Failed to persist fallback microphone '{}': {}", device_id,
                  saved.error());
}

}  // namespace

DictationAssembly::DictationAssembly(const config::Config& config, AudioAssembly& audio,
                                     AccessibilityAssembly& accessibility, auth_storage::TokenStore& accounts,
                                     worker_token::WorkerTokenStore& tokens, shell::AppHandle& app,
                                     net::Transport& http, const runtime::Clock& clock)
    : audio_(audio),
      tls_(tls_context()),
      connector_(tls_, [&tokens] { return tokens.get(); }),
      microphone_(audio.devices(), audio.stream_counter()),
      worker_auth_(accounts, tokens),
      transcription_client_(http, worker_auth_, config.transcription_api_url),
      file_transcriber_(transcription_client_),
      delivery_(
          accessibility.clipboard(), accessibility.pasteboard(), accessibility.paste_window(),
          accessibility.probes(), [&app](json::EventMessage event) { app.send(std::move(event)); }, clock),
      saves_([&app](const dictation::DeferredAudioSaveEvent& event) {
        app.send(json::EventMessage::of(event));
      }),
      accessibility_(accessibility),
      services_{audio.devices(),
                microphone_,
                connector_,
                slots_,
                [url = config.transcription_api_url] { return url; },
                file_transcriber_,
                delivery_,
                saves_,
                planned_audio_folder(),
                {},
                config.is_production} {
  take_accessibility_ = std::make_unique<DesktopTakeAccessibility>(accessibility);
  services_.accessibility = take_accessibility_.get();
  if (auto capture =
          platform::screen_capture::X11ScreenCapture::open(static_cast<std::int32_t>(::getpid()))) {
    screen_capture_ = std::move(*capture);
    screen_text_ = std::make_unique<screen_ocr::ScreenTextCapture>(
        accessibility.workspace(), *screen_capture_, recognizer_, static_cast<std::int32_t>(::getpid()));
    services_.capture_screen_text = [this] { return screen_text_->spawn_frontmost_window_text_capture(); };
  } else {
    ZARN_LOG_WARN(kTarget, "[recording] no screen text for takes: {}", capture.error());
  }
  services_.events = [&app](json::EventMessage event) { app.send(std::move(event)); };
  services_.remember_input_device = [&audio](const std::string& id) { remember_input_device(audio, id); };
  // Before the shared state exists nobody can say; afterwards the meeting state is read through it.
  services_.meeting_recording = [&audio]() -> std::optional<Result<bool>> {
    auto* stateful = audio.stateful();
    if (!stateful) return std::nullopt;
    return read_meeting_active(*stateful->state);
  };
}

void DictationAssembly::reset_level_monitor() {
  if (auto* stateful = audio_.stateful()) stateful->level.force_reset_background();
}

state::RecordingActorHandle DictationAssembly::spawn(std::shared_ptr<std::atomic<bool>> recording_flag) {
  // With context capture on, the takes' recogniser loads its language now rather than at the
  // first take, whose session waits for the text only briefly.
  if (screen_text_ && accessibility_.observer().observer_enabled()) recognizer_.warm();
  auto handle = dictation::spawn_recording_actor(services_, std::move(recording_flag));
  if (!handle) {
    ZARN_LOG_ERROR(kTarget, "{}", handle.error());
    return nullptr;
  }
  return *handle;
}

void register_dictation_commands(CommandRegistry& registry, DictationAssembly& dictation) {
  registry
      .add("start_recording",
           [&dictation](const CommandContext& ctx, dictation::StartRecordingOptions options) {
             return start_recording(dictation, ctx, std::move(options));
           })
      .add("stop_recording",
           [&dictation](const CommandContext& ctx) { return stop_recording(dictation, ctx); })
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
                 [&saves, id = std::move(audio_save_id)] { return saves.wait(id); });
           })
      .add("set_recording_blocked",
           [](const CommandContext& ctx, std::string reason,
              bool blocked) -> boost::asio::awaitable<Result<void>> {
             if (!ctx.state) co_return std::unexpected(std::string("Application state unavailable"));
             co_return set_recording_blocked(*ctx.state, reason, blocked);
           })
      .add("get_recording_blocked",
           [](const CommandContext& ctx) -> boost::asio::awaitable<Result<bool>> {
             if (!ctx.state) co_return std::unexpected(std::string("Application state unavailable"));
             co_return ctx.state->recording_block->is_blocked();
           })
      .add("reset_renderer_recording_blocks",
           [](const CommandContext& ctx) -> boost::asio::awaitable<Result<void>> {
             if (!ctx.state) co_return std::unexpected(std::string("Application state unavailable"));
             for (const auto reason : kRendererBlockReasons)
               ctx.state->recording_block->set(std::string(reason), false);
             co_return Result<void>{};
           });
}

}  // namespace zarn
