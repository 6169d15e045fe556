#pragma once

// The sound server through libpulse's asynchronous API on a threaded main loop: PulseAudio, or
// PipeWire's Pulse server, with the same client code. Sources are the input devices (monitors of
// outputs are hidden), sinks the output-only devices. Streams never follow the server to another
// device (PA_STREAM_DONT_MOVE), so a device that vanishes fails its stream as "Entity killed"
// instead of recording silently from whatever the server picked next.
//
// The server has no exclusive device use: nobody ever holds a device (owner -1), and a release
// request is refused. It never reports a Continuity microphone.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/audio_system.hpp"

namespace zarn::audio {

class PulseAudioSystem final : public AudioSystem {
 public:
  // Every server round trip gives up after this long, so a hung server cannot block a caller.
  static constexpr auto kCallTimeout = std::chrono::seconds(5);

  // `server` none: libpulse's own choice (PULSE_SERVER, then the user's server). The connection
  // is made on first use and made again after the server went away.
  explicit PulseAudioSystem(std::optional<std::string> server = std::nullopt,
                            std::string client_name = "Zarn");
  ~PulseAudioSystem() override;
  PulseAudioSystem(const PulseAudioSystem&) = delete;
  PulseAudioSystem& operator=(const PulseAudioSystem&) = delete;

  AudioResult<std::vector<DeviceInfo>> devices() override;
  AudioResult<std::optional<std::string>> default_input() override;
  AudioResult<> set_default_input(const std::string& key) override;
  AudioResult<InputConfig> default_input_config(const std::string& key) override;
  AudioResult<RunningState> running_state(const std::string& key) override;
  AudioResult<std::int32_t> hog_owner(const std::string& key) override;
  AudioResult<> toggle_hog(const std::string& key) override;
  AudioResult<Transport> transport(const std::string& key) override;
  AudioResult<std::optional<float>> input_volume(const std::string& key, unsigned element) override;
  AudioResult<> set_input_volume(const std::string& key, unsigned element, float volume) override;
  AudioResult<std::unique_ptr<InputStream>> open_input(const std::string& key, const StreamConfig& config,
                                                       DataCallback on_data, ErrorCallback on_error) override;
  AudioResult<std::optional<std::string>> default_output_monitor() override;
  AudioResult<std::unique_ptr<InputStream>> open_monitor(const std::string& key, const StreamConfig& config,
                                                         DataCallback on_data,
                                                         ErrorCallback on_error) override;
  AudioResult<> play_clip(std::shared_ptr<const PcmClip> clip, float volume) override;
  AudioResult<std::unique_ptr<Subscription>> subscribe(std::function<void(DeviceEvent)> listener) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zarn::audio
