/*
 * Scales 16-bit samples by a gain that carries over from one chunk to the next, so a take's chunks
 * must pass in order through one object. Each call measures the chunk, moves the gain one step and
 * applies it.
 */
#include "audio_devices/normalizer.hpp"

#include <algorithm>
#include <cmath>

namespace zarn::audio_devices {

std::vector<std::int16_t> AdaptiveAudioNormalizer::process(std::span<const std::int16_t> chunk) {
  std::vector<std::int16_t> out(chunk.size());
  process(chunk, out);
  return out;
}

void AdaptiveAudioNormalizer::process(std::span<const std::int16_t> chunk, std::span<std::int16_t> out) {
  if (chunk.empty()) return;
  double sum = 0;
  float peak = 0;
  for (auto s : chunk) {
    const float x = static_cast<float>(s) / 32768.0f;
    peak = std::max(peak, std::abs(x));
    sum += static_cast<double>(x) * static_cast<double>(x);
  }
  const double rms = std::sqrt(sum / static_cast<double>(chunk.size()));
  // An RMS of 0.07 gives a target of 2.0; 0.02 would give 7 and is held at 3.5.
  const float target = rms >= 0.018 ? std::clamp(static_cast<float>(0.14 / rms), 0.8f, 3.5f) : 1.0f;
  // One chunk takes a gain of 1.0 to 1.35 when the target is 2.0, but 2.0 only down to 1.92 when
  // it is 1.0.
  gain_ += (target - gain_) * (gain_ < target ? 0.35f : 0.08f);
  float used = gain_;
  // Caps this chunk alone and leaves gain_ as it is: a peak of 0.5 at gain 3 is scaled by 1.9.
  if (peak > 0 && peak * gain_ > 0.95f) used = 0.95f / peak;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const float v = std::round(static_cast<float>(chunk[i]) * used);  // halves away from zero
    out[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
  }
}

}  // namespace zarn::audio_devices
