/*
 * Builds the audio objects in two stages and binds the audio commands to them. The constructor
 * makes what needs only the sound server, the settings and the application handle; attach adds the
 * parts that hold pieces of the shared state. Command bodies that use those parts go through
 * stateful(), which turns a call arriving before attach into an error, so the commands can be
 * registered first. The recording cue and the playback copies do not depend on the state.
 */
#include "lib/audio_wiring.hpp"

#include <unistd.h>

#include <memory>

#include "audio_playback/playback.hpp"
#include "state/app_state.hpp"
#include "state/meeting_phase.hpp"
#include "transfers/transfers.hpp"

namespace zarn {

Result<> ShellAudioEvents::emit(json::EventMessage event) {
  app_.send(std::move(event));
  return {};
}

// devices_ and cues_ are built from *audio_, so audio_ has to stay declared before them;
// initialisation follows the declarations in the class, not this list.
AudioAssembly::AudioAssembly(std::unique_ptr<audio::AudioSystem> audio, shell::AppHandle& app,
                             settings::SettingsStore& settings, runtime::Clock& clock)
    : audio_(std::move(audio)),
      settings_(settings),
      clock_(clock),
      devices_(*audio_, static_cast<std::int32_t>(::getpid())),
      events_(app),
      cues_(*audio_) {}

// Members go in reverse order of declaration: the stateful parts first, then what they were given
// (events_, counter_, devices_), and the sound server last.
AudioAssembly::~AudioAssembly() = default;

namespace {

audio_devices::MeetingPhase device_phase(meeting_types::MeetingRecordingPhase phase) {
  using P = meeting_types::MeetingRecordingPhase;
  using D = audio_devices::MeetingPhase;
  switch (phase) {
    case P::Idle:
      return D::Idle;
    case P::Recording:
      return D::Recording;
    case P::Paused:
      return D::Paused;
    case P::Processing:
      return D::Processing;
  }
  // Reached only by a value outside the enumerators. It counts as Processing, so an unknown phase
  // is not taken for Idle.
  return D::Processing;
}

}  // namespace

void AudioAssembly::attach(std::shared_ptr<AppState> state) {
  // If the construction throws, the flag stays unset and a later call tries again.
  std::call_once(once_, [&] {
    stateful_ = std::make_unique<Stateful>(*this, std::move(state));
    // Published only after the object is complete, so a command thread that reads a non-null
    // pointer finds all parts built. The object is not replaced afterwards, which keeps that raw
    // pointer valid as long as the assembly.
    stateful_ptr_.store(stateful_.get());
  });
}

// The initialisers read the member `state`, not the parameter, which has been moved from by then;
// `state` must therefore stay the first member. `level` likewise comes before `commands`, which is
// given it.
AudioAssembly::Stateful::Stateful(AudioAssembly& audio, std::shared_ptr<AppState> s)
    : state(std::move(s)),
      level(audio.devices_, audio.counter_, audio.events_, state->selected_input_device,
            state->recording_block),
      // Asked on the blocking pool, bounded: an actor that does not answer in time lets the device
      // change go ahead, as one that cannot be asked.
      commands(
          audio.devices_,
          audio_devices::DeviceState{state->recording_flag, state->selected_input_device,
                                     state->last_own_device_change, state->input_devices},
          level,
          [state = std::weak_ptr<AppState>(state)]() -> Result<audio_devices::MeetingPhase> {
            // The weak pointer keeps this query from extending the life of the state. Once the
            // state is gone the question is put with a null actor.
            auto held = state.lock();
            auto phase = TRY(state::ask_meeting_phase_blocking(held ? held->meeting_actor : nullptr));
            return device_phase(phase);
          },
          audio.counter_, audio.settings_, audio.clock_),
      default_input(audio.devices_, audio.events_, state->selected_input_device,
                    state->last_own_device_change, audio.clock_) {}

namespace {

// The stateful audio objects for a command, or the refusal before the state exists.
Result<AudioAssembly::Stateful*> stateful(AudioAssembly& audio) {
  if (auto* s = audio.stateful()) return s;
  return std::unexpected(std::string("application state is not ready"));
}

}  // namespace

// The bodies capture `audio` by reference and look up the stateful parts on each call, so a
// command refused before attach works after it without being registered again.
void register_audio_commands(CommandRegistry& registry, AudioAssembly& audio) {
  // Playback copies of earlier runs that are a day old go before any new one is made.
  audio_playback::sweep_playback_copies();
  registry
      .add(
          "get_audio_devices",
          [&audio]() -> Result<std::vector<types::AudioDevice>> {
            // Before attach, TRY ends the body here and the refusal becomes the command's error.
            return TRY(stateful(audio))->commands.get_audio_devices();
          },
          Blocking::Yes)
      .add(
          "get_selected_audio_device_id",
          [&audio]() -> Result<std::optional<std::string>> {
            return TRY(stateful(audio))->commands.get_selected_audio_device_id();
          },
          Blocking::Yes)
      .add(
          "set_audio_device",
          [&audio](std::string device_id) -> Result<> {
            return TRY(stateful(audio))->commands.set_audio_device(device_id);
          },
          Blocking::Yes)
      .add(
          "start_audio_level_monitor", [&audio]() -> Result<> { return TRY(stateful(audio))->level.start(); },
          Blocking::Yes)
      .add(
          "stop_audio_level_monitor",
          [&audio]() -> Result<> {
            TRY(stateful(audio))->level.stop();
            return {};
          },
          Blocking::Yes)
      .add(
          "force_reset_audio_level_monitor",
          [&audio]() -> Result<> {
            TRY(stateful(audio))->level.force_reset();
            return {};
          },
          Blocking::Yes)
      .add(
          "force_release_microphone",
          [&audio]() -> Result<> { return TRY(stateful(audio))->commands.force_release_microphone(); },
          Blocking::Yes)
      .add(
          "bounce_default_input_device",
          [&audio]() -> Result<std::optional<std::string>> {
            return TRY(stateful(audio))->commands.bounce_default_input_device();
          },
          Blocking::Yes)
      .add(
          "debug_mic_status",
          [&audio]() -> Result<audio_devices::MicStatus> {
            return TRY(stateful(audio))->commands.debug_mic_status();
          },
          Blocking::Yes)
      .add(
          "prepare_audio_for_playback",
          [folders = std::make_shared<transfers::DesktopFolders>()](std::string audio_path) {
            // One folders object is made at registration and shared by every call of this command.
            return audio_playback::prepare_audio_for_playback_sync(*folders, audio_path);
          },
          Blocking::Yes)
      // On the runtime thread that runs the command; it returns once the sound has started.
      .add("play_recording_cue",
           [&audio](sound_cues::RecordingCue cue) { return audio.cues().play_recording_cue(cue); });
}

}  // namespace zarn
