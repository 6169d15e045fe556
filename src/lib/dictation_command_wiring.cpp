#include "lib/dictation_command_wiring.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdlib>
#include <future>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/paths/paths.hpp"
#include "dictation/recording_options.hpp"
#include "dictation/recording_state_event.hpp"
#include "platform/screen_capture/x11_screen_capture.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "state/meeting_phase.hpp"
#include "state/types.hpp"

namespace zarn {
namespace {

constexpr std::string_view kTarget = "zarn_lib::recording";

// Loading the system trust store takes 70-200 ms: it is built on a thread of its own, so that the
// windows' start does not wait for it; the first take's connect does.
realtime::TlsSource tls_context_in_background() {
  std::filesystem::path extra_ca;
#ifdef ZARN_TEST_SEAMS
  // Test runs trust their own certificate authority besides the system's.
  if (const char* ca = std::getenv("ZARN_TEST_CA_FILE"); ca != nullptr && *ca != '\0') extra_ca = ca;
#endif
  return std::async(std::launch::async,
                    [extra_ca = std::move(extra_ca)]() -> std::shared_ptr<const realtime::TlsClientContext> {
                      auto tls = realtime::TlsClientContext::create(extra_ca);
                      if (!tls) {
                        ZARN_LOG_ERROR(kTarget, "[recording] TLS for the realtime worker unavailable: {}",
                                       tls.error());
                        return nullptr;
                      }
                      return *tls;
                    })
      .share();
}

// The takes' audio goes to our private "zarn" folder under the temporary root and nowhere else:
// the shared root would give other local users a predictable name to plant or read. Empty when
// there is no temporary root at all; every start then refuses (see `start_recording`).
std::filesystem::path planned_audio_folder() {
  auto root = paths::temp_dir();
  return root ? *root / paths::kTempFolderName : std::filesystem::path();
}

// The screen's capture for the text on screen at a take's start; none without a display, and
// takes then read no text on screen.
std::unique_ptr<platform::screen_capture::ScreenCapture> open_screen_capture() {
  auto capture = platform::screen_capture::X11ScreenCapture::open(static_cast<std::int32_t>(::getpid()));
  if (!capture) {
    ZARN_LOG_WARN(kTarget, "[recording] no screen text for takes: {}", capture.error());
    return nullptr;
  }
  return std::move(*capture);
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
void remember_input_device(AudioAssembly& audio, settings::SettingsStore& store,
                           const std::string& device_id) {
  if (auto* stateful = audio.stateful()) stateful->state->selected_input_device.set(device_id);
  auto settings = store.load();
  if (!settings) {
    ZARN_LOG_WARN(kTarget,
                  "[recording-actor] Failed to load settings while persisting fallback microphone '{}': {}",
                  device_id, settings.error());
    return;
  }
  if (settings->selected_device_id == device_id) return;
  // Under the store's lock: a setter running meanwhile keeps its own change.
  if (auto saved = store.update([&](settings::Settings& s) { s.selected_device_id = device_id; }); !saved)
    ZARN_LOG_WARN(kTarget, "[recording-actor] Failed to persist fallback microphone '{}': {}", device_id,
                  saved.error());
}

}  // namespace

DictationAssembly::DictationAssembly(const config::Config& config, AudioAssembly& audio,
                                     AccessibilityAssembly& accessibility, auth_storage::TokenStore& accounts,
                                     worker_token::WorkerTokenStore& tokens,
                                     settings::SettingsStore& settings, shell::AppHandle& app,
                                     net::Transport& http, const runtime::Clock& clock)
    : audio_(audio),
      tls_(tls_context_in_background()),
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
      take_accessibility_(std::make_unique<DesktopTakeAccessibility>(accessibility)),
      accessibility_(accessibility),
      screen_capture_(open_screen_capture()),
      screen_text_(screen_capture_ ? std::make_unique<screen_ocr::ScreenTextCapture>(
                                         accessibility.workspace(), *screen_capture_, recognizer_,
                                         static_cast<std::int32_t>(::getpid()))
                                   : nullptr),
      services_{
          .devices = audio.devices(),
          .microphone = microphone_,
          .connector = connector_,
          .slots = slots_,
          .service_url = [url = config.transcription_api_url] { return url; },
          .file_transcriber = file_transcriber_,
          .delivery = delivery_,
          .saves = saves_,
          .audio_folder = planned_audio_folder(),
          .limits = {},
          .production = config.is_production,
          .accessibility = take_accessibility_.get(),
          .events = [&app](json::EventMessage event) { app.send(std::move(event)); },
          .remember_input_device =
              [&audio, &settings](const std::string& id) { remember_input_device(audio, settings, id); },
          // Before the shared state exists nobody can say; afterwards the meeting actor it holds
          // is asked, from the recording actor's thread.
          .meeting_recording = [&audio]() -> std::optional<Result<bool>> {
            auto* stateful = audio.stateful();
            if (!stateful) return std::nullopt;
            auto phase = state::ask_meeting_phase_blocking(stateful->state->meeting_actor);
            if (!phase) return Result<bool>(std::unexpected(std::move(phase.error())));
            return Result<bool>(state::meeting_records(*phase));
          },
          .capture_screen_text = screen_text_ ? dictation::ScreenTextCapture([this] {
            return screen_text_->spawn_frontmost_window_text_capture();
          })
                                              : dictation::ScreenTextCapture(),
      },
      commands_(
          services_.audio_folder,
          [&settings]() -> std::optional<std::string> {
            auto loaded = settings.load();
            if (!loaded) return std::nullopt;
            return loaded->online_model_id;
          },
          [this] { reset_level_monitor(); }) {}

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
  const dictation::DictationCommands& commands = dictation.commands();
  registry
      .add("start_recording",
           [&commands](const CommandContext& ctx, dictation::StartRecordingOptions options) {
             return commands.start_recording(ctx.state, ctx.app, std::move(options));
           })
      .add("stop_recording",
           [&commands](const CommandContext& ctx) { return commands.stop_recording(ctx.state); })
      .add("prewarm_realtime_transcription",
           [](const CommandContext& ctx) { return dictation::prewarm_realtime_transcription(ctx.state); })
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
             co_return dictation::set_recording_blocked(*ctx.state, reason, blocked);
           })
      .add("get_recording_blocked",
           [](const CommandContext& ctx) -> boost::asio::awaitable<Result<bool>> {
             if (!ctx.state) co_return std::unexpected(std::string("Application state unavailable"));
             co_return ctx.state->recording_block->is_blocked();
           })
      .add("reset_renderer_recording_blocks",
           [](const CommandContext& ctx) -> boost::asio::awaitable<Result<void>> {
             if (!ctx.state) co_return std::unexpected(std::string("Application state unavailable"));
             dictation::reset_renderer_recording_blocks(*ctx.state);
             co_return Result<void>{};
           });
}

}  // namespace zarn
