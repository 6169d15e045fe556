#pragma once

// The audio subsystem's part of the object graph: the sound server layer and the modules on it,
// each given what it uses. The parts that need the shared state (the level meter, the device
// commands, the default-input monitor) are built once the state exists.

#include <atomic>
#include <memory>
#include <mutex>

#include "audio_devices/capture.hpp"
#include "audio_devices/device_commands.hpp"
#include "audio_devices/device_layer.hpp"
#include "audio_devices/events.hpp"
#include "command_registry/command_registry.hpp"
#include "default_input_monitor/default_input_monitor.hpp"
#include "level_monitor/level_monitor.hpp"
#include "platform/audio/audio_system.hpp"
#include "platform/shell/shell.hpp"
#include "sound_cues/sound_cues.hpp"
#include "state/app_state.hpp"

namespace zarn {

// Events to every window through the application handle.
class ShellAudioEvents final : public audio_devices::EventSink {
 public:
  explicit ShellAudioEvents(shell::AppHandle& app) : app_(app) {}
  Result<> emit(json::EventMessage event) override;

 private:
  shell::AppHandle& app_;
};

class AudioAssembly {
 public:
  // `app` is the handle modules send their events through; `clock` stamps own device changes.
  AudioAssembly(std::unique_ptr<audio::AudioSystem> audio, shell::AppHandle& app,
                settings::SettingsStore& settings, runtime::Clock& clock);
  ~AudioAssembly();
  AudioAssembly(const AudioAssembly&) = delete;
  AudioAssembly& operator=(const AudioAssembly&) = delete;

  const audio_devices::DeviceLayer& devices() const { return devices_; }
  // The sound server itself, for what opens its own streams (the meeting's system audio).
  audio::AudioSystem& system() { return *audio_; }
  const std::shared_ptr<audio_devices::InputStreamCounter>& stream_counter() const { return counter_; }
  sound_cues::SoundCues& cues() { return cues_; }

  struct Stateful {
    Stateful(AudioAssembly& audio, std::shared_ptr<AppState> state);
    // Kept alive for the members below, which hold parts of it.
    std::shared_ptr<AppState> state;
    level_monitor::LevelMonitor level;
    audio_devices::DeviceCommands commands;
    default_input_monitor::DefaultInputMonitor default_input;
  };
  // Builds the stateful parts once; later calls keep the first.
  void attach(std::shared_ptr<AppState> state);
  // Null before `attach`.
  Stateful* stateful() const { return stateful_ptr_.load(); }

 private:
  std::unique_ptr<audio::AudioSystem> audio_;
  settings::SettingsStore& settings_;
  runtime::Clock& clock_;
  audio_devices::DeviceLayer devices_;
  std::shared_ptr<audio_devices::InputStreamCounter> counter_ =
      std::make_shared<audio_devices::InputStreamCounter>();
  ShellAudioEvents events_;
  sound_cues::SoundCues cues_;
  std::once_flag once_;
  std::unique_ptr<Stateful> stateful_;
  std::atomic<Stateful*> stateful_ptr_{nullptr};
};

// The nine device and level-meter commands and the recording cue. `audio` outlives the registry.
void register_audio_commands(CommandRegistry& registry, AudioAssembly& audio);

}  // namespace zarn
