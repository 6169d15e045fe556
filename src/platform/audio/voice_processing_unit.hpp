#pragma once

// The voice-processing unit: a microphone and the default output's monitor opened together, each
// 10 ms of microphone audio put through an acoustic echo canceller (libwebrtc-audio-processing:
// delay-agnostic, extended filter, high-pass; no gain control) with the monitor as its far-end
// reference. The microphone waits at most 40 ms for the reference that goes with it; a reference
// that is missing or later than that counts as silence. Delivers 48 kHz mono s16. When the
// microphone vanishes or the server restarts, it comes back on the default input and the time
// away is delivered as silence (one failed render reports the loss); the reference follows the
// default output.
//
// Cancelling in our own process leaves the user's sound routing alone (the server's echo-cancel
// module cancels only what plays through its own sink, and a crash can leave it loaded), behaves
// the same on PulseAudio and PipeWire, and uses as reference what the system track records.
//
// Shaped like an output unit: bind a device, set the input callback, initialise (builds the
// canceller; may take a while), start, and in the callback render the processed frames; then
// stop, uninitialise, dispose.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/audio/audio_system.hpp"

namespace zarn::audio {

inline constexpr std::uint32_t kVoiceProcessingRate = 48000;
inline constexpr std::uint32_t kVoiceProcessingFrames = 480;  // 10 ms

// Called on the sound system's thread with the number of frames ready to render; returns a
// status, 0 for success.
using RenderCallback = std::function<int(std::uint32_t frames)>;

class VoiceProcessingUnit {
 public:
  virtual ~VoiceProcessingUnit() = default;
  virtual AudioResult<> bind_device(const std::string& key) = 0;
  // The largest buffer the bound device may ask for in one callback; none when unknown.
  virtual std::optional<std::uint32_t> max_buffer_frames() = 0;
  virtual AudioResult<> set_input_callback(RenderCallback callback) = 0;
  virtual AudioResult<> initialize() = 0;
  virtual AudioResult<> start() = 0;
  // Only inside the input callback: copies the frames being delivered into `out` and returns how
  // many were copied.
  virtual AudioResult<std::uint32_t> render(std::span<std::int16_t> out, std::uint32_t frames) = 0;
  virtual AudioResult<> stop() = 0;
  virtual AudioResult<> uninitialize() = 0;
  // After a successful dispose no callback runs any more.
  virtual AudioResult<> dispose() = 0;
};

// The unit over any audio system's record streams; what both backends hand out.
std::unique_ptr<VoiceProcessingUnit> make_echo_cancelling_unit(AudioSystem& system);

// The same with the canceller switched off, for a comparison with an untouched microphone.
std::unique_ptr<VoiceProcessingUnit> make_unprocessed_unit(AudioSystem& system);

}  // namespace zarn::audio
