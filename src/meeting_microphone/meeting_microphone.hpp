#pragma once

// The microphone of a meeting: through the echo-cancelling voice-processing unit when the
// meeting's echo cancellation is on and the unit comes up within 5 seconds, through a plain input
// stream otherwise. Either way mono i16 samples go into one shared, bounded sequence with the
// peak, the first- and last-audio times and the error flag that the meeting session watches.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "audio_devices/capture.hpp"
#include "audio_devices/device_layer.hpp"
#include "base/result/result.hpp"
#include "meeting_checkpoint/bounded_pcm.hpp"
#include "meeting_types/config.hpp"
#include "voice_processing_capture/voice_processing_capture.hpp"

namespace zarn::meeting_microphone {

inline constexpr std::string_view kLogTarget = "zarn_lib::meeting_actor";
inline constexpr std::chrono::milliseconds kVoiceProcessingTimeout{5000};

class MeetingMicCapture {
 public:
  const meeting_checkpoint::SharedPcm& samples() const { return handles_.samples; }
  const std::shared_ptr<std::atomic<std::uint32_t>>& peak() const { return handles_.peak; }
  const meeting_checkpoint::SharedInstant& first_callback_at() const { return handles_.first_callback_at; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  const std::shared_ptr<std::atomic<bool>>& mic_error() const { return mic_error_; }
  const std::shared_ptr<std::atomic<std::uint64_t>>& mic_last_callback_ms() const {
    return last_callback_ms_;
  }
  bool voice_processing() const { return voice_ != nullptr; }

  [[nodiscard]] Result<> pause();
  [[nodiscard]] Result<> resume();

 private:
  friend class MeetingMicrophone;
  MeetingMicCapture() = default;

  std::unique_ptr<voice_processing_capture::VoiceProcessingCapture> voice_;
  std::unique_ptr<audio_devices::SafeStream> plain_;
  voice_processing_capture::SharedHandles handles_;
  std::uint32_t sample_rate_ = 48000;
  std::shared_ptr<std::atomic<bool>> mic_error_;
  std::shared_ptr<std::atomic<std::uint64_t>> last_callback_ms_;
};

// Starts meeting microphones on one device layer. Holds the flag that keeps a second
// voice-processing start from beginning while an earlier initialisation still runs.
class MeetingMicrophone {
 public:
  MeetingMicrophone(const audio_devices::DeviceLayer& devices, voice_processing_capture::UnitFactory units,
                    std::shared_ptr<audio_devices::InputStreamCounter> streams,
                    std::chrono::milliseconds voice_processing_timeout = kVoiceProcessingTimeout);

  [[nodiscard]] Result<std::unique_ptr<MeetingMicCapture>> start_meeting_mic(
      const meeting_types::MeetingRecordingConfig& config);
  // Releases exclusive use this process holds of the device (the default input without one);
  // failures are only logged.
  void clear_input_hog_for_device(const std::optional<std::string>& device_id) const;

  // Whether a voice-processing initialisation thread still exists.
  bool voice_processing_init_pending() const { return vpio_init_pending_->load(std::memory_order_acquire); }

 private:
  Result<std::unique_ptr<MeetingMicCapture>> start_plain(const std::optional<std::string>& device_id);

  const audio_devices::DeviceLayer& devices_;
  voice_processing_capture::UnitFactory units_;
  std::shared_ptr<audio_devices::InputStreamCounter> streams_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<std::atomic<bool>> vpio_init_pending_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace zarn::meeting_microphone
