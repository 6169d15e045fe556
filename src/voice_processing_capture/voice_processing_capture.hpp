#pragma once

// The meeting microphone through the voice-processing unit (echo cancelled, 48 kHz mono s16),
// brought up on a one-shot "vpio-init" thread within a time-out, its render callback appending
// to the meeting's shared, bounded sample sequence.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_devices/device_layer.hpp"
#include "base/result/result.hpp"
#include "meeting_checkpoint/bounded_pcm.hpp"
#include "platform/audio/voice_processing_unit.hpp"

namespace zarn::voice_processing_capture {

inline constexpr std::string_view kLogTarget = "zarn_lib::voice_processing_capture";
inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr std::uint32_t kMinRenderCap = 16384;
inline constexpr std::chrono::milliseconds kFirstAudioWait{1500};
inline constexpr std::chrono::milliseconds kFirstAudioPoll{20};

using UnitFactory = std::function<std::unique_ptr<audio::VoiceProcessingUnit>()>;

// What the capture shares with the meeting session.
struct SharedHandles {
  meeting_checkpoint::SharedPcm samples;
  std::shared_ptr<std::atomic<std::uint32_t>> peak;  // largest absolute sample; only grows
  meeting_checkpoint::SharedInstant first_callback_at;
};

// Everything the render callback touches, allocated once before the callback is installed.
struct CallbackState {
  SharedHandles handles;
  std::shared_ptr<std::atomic<std::uint64_t>> last_callback_ms;
  std::shared_ptr<std::atomic<bool>> mic_error;
  audio::VoiceProcessingUnit* unit = nullptr;
  std::vector<std::int16_t> render_buffer;
  std::uint32_t render_cap = kMinRenderCap;
  std::atomic<bool> oversize_logged{false};
  std::atomic<bool> render_error_logged{false};
};

// The render callback: on the sound system's thread, it never grows its buffer.
int input_callback(CallbackState& state, std::uint32_t frames);

// Raises `peak` to the largest absolute value of `samples`.
void raise_peak(std::atomic<std::uint32_t>& peak, std::span<const std::int16_t> samples);

// Unix milliseconds now; 0 before 1970.
std::uint64_t unix_ms_now();

// The owner of one unit and its callback state; destroying it tears the unit down.
class VpioUnit {
 public:
  enum State : std::uint8_t { Stopped = 0, Started = 1, StopFailed = 2 };
  VpioUnit(std::unique_ptr<audio::VoiceProcessingUnit> unit, CallbackState* state)
      : unit_(std::move(unit)), callback_state_(state) {}
  ~VpioUnit();
  VpioUnit(const VpioUnit&) = delete;
  VpioUnit& operator=(const VpioUnit&) = delete;

  // "AudioOutputUnitStart failed (OSStatus {})".
  Result<> start();
  // The unit's status on failure.
  std::optional<int> stop();
  audio::VoiceProcessingUnit& unit() { return *unit_; }
  State state() const { return state_; }

 private:
  std::unique_ptr<audio::VoiceProcessingUnit> unit_;
  CallbackState* callback_state_;
  State state_ = Stopped;
  bool disposed_ = false;
};

class VoiceProcessingCapture {
 public:
  // Brings the unit up on the calling thread. `cancel` set by the waiting side ends it at the
  // next check.
  static Result<std::unique_ptr<VoiceProcessingCapture>> start(const audio_devices::DeviceLayer& devices,
                                                               const UnitFactory& factory,
                                                               const std::optional<std::string>& device_id,
                                                               SharedHandles handles,
                                                               std::shared_ptr<std::atomic<bool>> cancel);

  // The same on a detached "vpio-init" thread, waited for at most `timeout`. `init_pending` is
  // the owner's flag that keeps a second start from beginning while an earlier one still runs.
  static Result<std::unique_ptr<VoiceProcessingCapture>> start_with_timeout(
      const audio_devices::DeviceLayer& devices, UnitFactory factory, std::optional<std::string> device_id,
      SharedHandles handles, std::chrono::milliseconds timeout,
      std::shared_ptr<std::atomic<bool>> init_pending);

  Result<> play();
  Result<> pause();

  const std::shared_ptr<std::atomic<bool>>& mic_error() const { return mic_error_; }
  const std::shared_ptr<std::atomic<std::uint64_t>>& last_callback_ms() const { return last_callback_ms_; }
  std::uint32_t sample_rate() const { return kSampleRate; }
  bool running() const { return running_; }

 private:
  VoiceProcessingCapture() = default;
  std::shared_ptr<std::atomic<bool>> mic_error_;
  std::shared_ptr<std::atomic<std::uint64_t>> last_callback_ms_;
  std::unique_ptr<VpioUnit> unit_;
  bool running_ = false;
};

}  // namespace zarn::voice_processing_capture
