#include "lib/audio_wiring.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "base/runtime/clock.hpp"
#include "platform/audio/pulse_audio_system.hpp"
#include "setup/services.hpp"

namespace zarn {

AudioAssembly::AudioAssembly() : AudioAssembly(std::make_unique<audio::PulseAudioSystem>()) {}

AudioAssembly::AudioAssembly(std::unique_ptr<audio::AudioSystem> audio)
    : audio_(std::move(audio)), devices_(*audio_, static_cast<std::int32_t>(::getpid())) {}

AudioAssembly::~AudioAssembly() = default;

AudioAssembly::Attached& AudioAssembly::attach(shell::AppHandle& app, AppState& state) {
  std::call_once(once_, [&] { attached_ = std::make_unique<Attached>(*this, app, state); });
  return *attached_;
}

AudioAssembly::Attached::Attached(AudioAssembly& audio, shell::AppHandle& app, AppState& state)
    : events(app),
      level(audio.devices_, audio.counter_, events, state.selected_input_device, state.recording_block),
      // The meeting actor cannot report its phase yet; the change then goes ahead, as for an
      // actor that does not answer.
      commands(
          audio.devices_,
          audio_devices::DeviceState{state.recording_flag, state.selected_input_device,
                                     state.last_own_device_change, state.input_devices},
          level,
          []() -> Result<audio_devices::MeetingPhase> {
            return std::unexpected(std::string("Meeting actor not running"));
          },
          audio.counter_, runtime::system_clock()),
      default_input(audio.devices_, events, state.selected_input_device, state.last_own_device_change,
                    runtime::system_clock()) {}

Result<> AudioAssembly::Attached::ShellEvents::emit(std::string_view event,
                                                    std::optional<json::Value> payload) {
  app_.emit(event, payload ? nlohmann::json::parse(json::dump(*payload)) : nlohmann::json());
  return {};
}

namespace {

// The attached audio objects for a command, or the refusal before the state exists.
Result<AudioAssembly::Attached*> attached(AudioAssembly& audio, const CommandContext& ctx) {
  if (!ctx.app || !ctx.state) return std::unexpected(std::string("application state is not ready"));
  return &audio.attach(*ctx.app, *ctx.state);
}

}  // namespace

void register_audio_commands(CommandRegistry& registry, std::shared_ptr<AudioAssembly> audio) {
  registry
      .add(
          "get_audio_devices",
          [audio](const CommandContext& ctx) -> Result<std::vector<types::AudioDevice>> {
            return TRY(attached(*audio, ctx))->commands.get_audio_devices();
          },
          Blocking::Yes)
      .add(
          "get_selected_audio_device_id",
          [audio](const CommandContext& ctx) -> Result<std::optional<std::string>> {
            return TRY(attached(*audio, ctx))->commands.get_selected_audio_device_id();
          },
          Blocking::Yes)
      .add(
          "set_audio_device",
          [audio](const CommandContext& ctx, std::string device_id) -> Result<> {
            return TRY(attached(*audio, ctx))->commands.set_audio_device(device_id);
          },
          Blocking::Yes)
      .add(
          "start_audio_level_monitor",
          [audio](const CommandContext& ctx) -> Result<> {
            return TRY(attached(*audio, ctx))->level.start();
          },
          Blocking::Yes)
      .add(
          "stop_audio_level_monitor",
          [audio](const CommandContext& ctx) -> Result<> {
            TRY(attached(*audio, ctx))->level.stop();
            return {};
          },
          Blocking::Yes)
      .add(
          "force_reset_audio_level_monitor",
          [audio](const CommandContext& ctx) -> Result<> {
            TRY(attached(*audio, ctx))->level.force_reset();
            return {};
          },
          Blocking::Yes)
      .add(
          "force_release_microphone",
          [audio](const CommandContext& ctx) -> Result<> {
            return TRY(attached(*audio, ctx))->commands.force_release_microphone();
          },
          Blocking::Yes)
      .add(
          "bounce_default_input_device",
          [audio](const CommandContext& ctx) -> Result<std::optional<std::string>> {
            return TRY(attached(*audio, ctx))->commands.bounce_default_input_device();
          },
          Blocking::Yes)
      .add(
          "debug_mic_status",
          [audio](const CommandContext& ctx) -> Result<audio_devices::MicStatus> {
            return TRY(attached(*audio, ctx))->commands.debug_mic_status();
          },
          Blocking::Yes)
      // On the runtime thread that runs the command; it returns once the sound has started.
      .add("play_recording_cue",
           [audio](sound_cues::RecordingCue cue) { return audio->cues().play_recording_cue(cue); });
}

void install_audio_steps(std::shared_ptr<AudioAssembly> audio) {
  auto& svc = setup::services();
  svc.list_audio_devices = [audio] { return audio->devices().list_audio_devices(); };
  svc.current_default_input_label = [audio] { return audio->devices().current_default_input_label(); };
  svc.default_input_monitor_spawn = [audio](shell::AppHandle& app) {
    if (auto state = state::installed()) audio->attach(app, *state).default_input.spawn();
  };
}

}  // namespace zarn
