#pragma once

// A scripted audio system for the faults the sound server cannot be asked for on demand: a first
// buffer that never comes, an exact error status on any call, an exact buffer size refused, a
// device held for exclusive use, Continuity transports, formats the server would convert.
// Streams deliver generated audio from a thread of their own at a chosen multiple of real time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_system.hpp"

namespace zarn::audio {

enum class Delivery {
  Paced,  // buffers at the device's pace from the moment the stream plays
  Never,  // the stream opens and plays but never delivers
};

struct SimulatedDevice {
  std::string key;
  std::string name;
  std::uint32_t input_channels = 1;
  InputConfig config{};
  Transport transport = Transport::BuiltIn;
  std::int32_t hog_owner = -1;
  RunningState running{};
  // Element 0, 1, 2 …: a value is a settable control at that volume; none is no control.
  std::vector<std::optional<float>> volumes{std::optional<float>(1.0f)};
  Delivery delivery = Delivery::Paced;
  bool monitor = false;  // an output's monitor: hidden from devices(), opened with open_monitor
  double speed = 1.0;    // multiple of real time
  // The value of one sample: frame index from the stream's start, channel; full scale 1.0.
  std::function<float(std::uint64_t, unsigned)> signal;

  // Scripted failures of single calls on this device.
  std::optional<AudioError> config_error;
  std::optional<AudioError> transport_error;
  std::optional<AudioError> running_error;
  std::optional<AudioError> hog_error;
  std::set<unsigned> volume_read_errors;
  std::set<unsigned> volume_write_errors;
  std::optional<AudioError> open_error;
  std::chrono::milliseconds open_delay{0};       // open_input answers only after this long
  std::optional<AudioError> fixed_buffer_error;  // only a fixed buffer size is refused
  std::optional<AudioError> play_error;
  std::optional<AudioError> pause_error;
};

class SimulatedAudioSystem final : public AudioSystem {
 public:
  SimulatedAudioSystem();
  ~SimulatedAudioSystem() override;

  // --- the script ---
  void add_device(SimulatedDevice device);
  // Edits a device in place; its open streams keep the settings they were built with.
  void edit_device(const std::string& key, const std::function<void(SimulatedDevice&)>& edit);
  // The device goes away: each of its streams is paused, then told DeviceNotAvailable.
  void remove_device(const std::string& key);
  // Changes the default as another program would, and tells the listeners.
  void set_default_from_outside(std::optional<std::string> key);
  void fail_devices(std::optional<AudioError> error);
  void fail_default(std::optional<AudioError> error);
  void fail_set_default(std::optional<AudioError> error);
  void fail_subscribe(std::optional<AudioError> error);
  void fail_output(std::optional<AudioError> error);
  // The monitor device of the default output, none for no output.
  void set_default_monitor(std::optional<std::string> key);

  // --- what happened ---
  // "toggle_hog <key>", "set_input_volume <key> <element> <volume>", "set_default_input <key>",
  // "play_clip <frames> <rate> <channels> <volume>".
  std::vector<std::string> calls() const;
  std::size_t open_stream_count() const;
  std::optional<StreamConfig> last_stream_config() const;

  // --- AudioSystem ---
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

  struct Shared;
  class Stream;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace zarn::audio
