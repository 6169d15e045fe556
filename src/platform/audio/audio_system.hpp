#pragma once

// The audio I/O layer: input devices, their properties, and input streams whose callbacks run on
// the sound system's own threads. Two implementations: the sound server (the product's) and a
// simulated system for faults the server cannot produce on demand.
//
// Devices are keyed by the server's unique name for them (`DeviceInfo::key`), which survives
// reloads; the human name is what identifiers and the front end show. Every call reads the
// server afresh and may be made from any thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarn::audio {

// A failed call: the server's status code (0 when the failure has none) and its text.
struct AudioError {
  int status = 0;
  std::string text;
};

template <class T = void>
using AudioResult = std::expected<T, AudioError>;

enum class SampleFormat { I16, U16, F32 };

// "I16", "U16", "F32".
std::string_view sample_format_name(SampleFormat format);

// How a device is attached, as far as the system reports it. The sound server never reports a
// Continuity microphone; those variants exist for the callers' rules and the simulated system.
enum class Transport {
  Unknown,
  BuiltIn,
  Usb,
  Bluetooth,
  Virtual,
  Network,
  ContinuityCapture,
  ContinuityCaptureWired,
  ContinuityCaptureWireless,
};

struct DeviceInfo {
  std::string key;                   // stable unique name; what every other call takes
  std::string name;                  // the device's name as the system shows it
  std::uint32_t input_channels = 0;  // 0 for a device that only plays
};

struct InputConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::F32;
};

enum class BufferSize { Default, Fixed };

struct StreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::F32;
  BufferSize buffer = BufferSize::Default;
  std::uint32_t buffer_frames = 0;  // frames per callback with BufferSize::Fixed
};

// One delivered buffer of interleaved samples in the stream's format.
struct InputBuffer {
  std::variant<std::span<const float>, std::span<const std::int16_t>, std::span<const std::uint16_t>> samples;
  std::uint16_t channels = 1;
};

enum class StreamErrorKind {
  DeviceNotAvailable,  // the device went away; the stream was paused first
  Backend,             // anything else the system reports
};

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Backend;
  std::string text;
};

// Debug form for log lines: DeviceNotAvailable or Backend { text }.
std::string describe(const StreamError& error);

using DataCallback = std::function<void(const InputBuffer&)>;
using ErrorCallback = std::function<void(const StreamError&)>;

// An open input stream, built paused. Destroying it stops it and releases the device; no
// callback runs after the destructor returns.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual AudioResult<> play() = 0;
  virtual AudioResult<> pause() = 0;
};

enum class DeviceEvent { DefaultInputChanged, DevicesChanged };

// Keeps a listener registered while it lives.
class Subscription {
 public:
  virtual ~Subscription() = default;
};

// Whether this process runs I/O on the device, and whether any process does.
struct RunningState {
  bool running = false;
  bool running_somewhere = false;
};

// A short sound decoded to interleaved f32, for the output side.
struct PcmClip {
  std::vector<float> samples;
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  // Every device, inputs and outputs, in the system's stable order.
  virtual AudioResult<std::vector<DeviceInfo>> devices() = 0;
  // The key of the default input, or none when the system has none.
  virtual AudioResult<std::optional<std::string>> default_input() = 0;
  virtual AudioResult<> set_default_input(const std::string& key) = 0;

  virtual AudioResult<InputConfig> default_input_config(const std::string& key) = 0;
  virtual AudioResult<RunningState> running_state(const std::string& key) = 0;
  // The process holding the device for exclusive use, -1 for nobody.
  virtual AudioResult<std::int32_t> hog_owner(const std::string& key) = 0;
  // Toggles exclusive use; the caller releases only what it holds.
  virtual AudioResult<> toggle_hog(const std::string& key) = 0;
  virtual AudioResult<Transport> transport(const std::string& key) = 0;

  // The input volume (1.0 full) of element 0 (the whole device) or of channel 1, 2 …; none when
  // the device has no such element or it cannot be set.
  virtual AudioResult<std::optional<float>> input_volume(const std::string& key, unsigned element) = 0;
  virtual AudioResult<> set_input_volume(const std::string& key, unsigned element, float volume) = 0;

  virtual AudioResult<std::unique_ptr<InputStream>> open_input(const std::string& key,
                                                               const StreamConfig& config,
                                                               DataCallback on_data,
                                                               ErrorCallback on_error) = 0;

  // The monitor of the default output, what the computer plays, as the key `open_monitor`
  // takes; none when the system has no output. Monitors are never among `devices()`.
  virtual AudioResult<std::optional<std::string>> default_output_monitor() = 0;
  // A record stream on an output's monitor, built paused like `open_input`'s.
  virtual AudioResult<std::unique_ptr<InputStream>> open_monitor(const std::string& key,
                                                                 const StreamConfig& config,
                                                                 DataCallback on_data,
                                                                 ErrorCallback on_error) = 0;

  // Plays the clip on the default output at `volume` (1.0: the clip's own level) and returns at
  // once; the sound plays to its end on the system's threads. Fails when there is no output.
  virtual AudioResult<> play_clip(std::shared_ptr<const PcmClip> clip, float volume) = 0;

  // Calls `listener` on the system's notification thread for every change of the default input
  // or of the device list. The listener must not block.
  virtual AudioResult<std::unique_ptr<Subscription>> subscribe(std::function<void(DeviceEvent)> listener) = 0;
};

}  // namespace zarn::audio
