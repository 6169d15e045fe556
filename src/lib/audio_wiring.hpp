#pragma once

// The audio subsystem's part of the object graph: the sound server layer and the modules on it,
// each given what it uses. The parts that need the shared state and the application are built
// once both exist (by the start-up hook's default-input step or the first audio command).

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

class AudioAssembly {
 public:
  // The product's sound server (libpulse's own choice of server).
  AudioAssembly();
  explicit AudioAssembly(std::unique_ptr<audio::AudioSystem> audio);
  ~AudioAssembly();

  const audio_devices::DeviceLayer& devices() const { return devices_; }
  const std::shared_ptr<audio_devices::InputStreamCounter>& stream_counter() const { return counter_; }
  sound_cues::SoundCues& cues() { return cues_; }

  struct Attached;
  Attached& attach(shell::AppHandle& app, AppState& state);

 private:
  std::unique_ptr<audio::AudioSystem> audio_;
  audio_devices::DeviceLayer devices_;
  std::shared_ptr<audio_devices::InputStreamCounter> counter_ =
      std::make_shared<audio_devices::InputStreamCounter>();
  sound_cues::SoundCues cues_{*audio_};
  std::once_flag once_;
  std::unique_ptr<Attached> attached_;
};

struct AudioAssembly::Attached {
  Attached(AudioAssembly& audio, shell::AppHandle& app, AppState& state);

  class ShellEvents final : public audio_devices::EventSink {
   public:
    explicit ShellEvents(shell::AppHandle& app) : app_(app) {}
    Result<> emit(std::string_view event, std::optional<json::Value> payload) override;

   private:
    shell::AppHandle& app_;
  };

  ShellEvents events;
  level_monitor::LevelMonitor level;
  audio_devices::DeviceCommands commands;
  default_input_monitor::DefaultInputMonitor default_input;
};

// The nine device and level-meter commands and the recording cue.
void register_audio_commands(CommandRegistry& registry, std::shared_ptr<AudioAssembly> audio);
// The start-up and background-initialisation steps: the saved device's listing and default,
// and the default-input monitor.
void install_audio_steps(std::shared_ptr<AudioAssembly> audio);

}  // namespace zarn
