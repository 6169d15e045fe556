#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zarn::audio_devices {

// Evens out a take's loudness chunk by chunk: the gain moves quickly up towards 0.14 / RMS
// (clamped to [0.8, 3.5]; 1.0 below an RMS of 0.018) and slowly down, and never drives the
// chunk's peak past 0.95.
class AdaptiveAudioNormalizer {
 public:
  std::vector<std::int16_t> process(std::span<const std::int16_t> chunk);
  // The same into `out`, which holds at least chunk.size() samples.
  void process(std::span<const std::int16_t> chunk, std::span<std::int16_t> out);
  float gain() const { return gain_; }

 private:
  float gain_ = 1.0f;
};

}  // namespace zarn::audio_devices
