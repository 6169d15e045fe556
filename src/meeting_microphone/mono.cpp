/*
 * Turns one delivered audio buffer into mono i16 samples and finds their peak. Float and signed
 * 16-bit input take separate paths that average each frame; another format returns false. The
 * output vector is cleared and refilled on every call, so a caller can keep one vector and reuse
 * its capacity.
 */
#include "meeting_microphone/mono.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>

namespace zarn::meeting_microphone {

namespace {

std::int16_t from_float(float v) {
  if (std::isnan(v)) return 0;
  // The clamp must come before the cast, since converting an out-of-range float is undefined: 1.5
  // becomes 49150.5, then 32767.
  return static_cast<std::int16_t>(std::clamp(v * 32767.0f, -32768.0f, 32767.0f));
}

}  // namespace

bool to_mono_i16(const audio::InputBuffer& buffer, std::vector<std::int16_t>& out) {
  out.clear();
  const std::size_t channels = std::max<std::uint16_t>(1, buffer.channels);
  if (auto* f = std::get_if<std::span<const float>>(&buffer.samples)) {
    out.reserve((f->size() + channels - 1) / channels);
    for (std::size_t i = 0; i < f->size(); i += channels) {
      if (channels == 1) {
        out.push_back(from_float((*f)[i]));
        continue;
      }
      float sum = 0;
      for (std::size_t c = i; c < std::min(f->size(), i + channels); ++c) sum += (*f)[c];
      out.push_back(from_float(sum / static_cast<float>(channels)));
    }
    return true;
  }
  if (auto* s = std::get_if<std::span<const std::int16_t>>(&buffer.samples)) {
    if (channels == 1) {
      out.assign(s->begin(), s->end());
      return true;
    }
    out.reserve((s->size() + channels - 1) / channels);
    for (std::size_t i = 0; i < s->size(); i += channels) {
      std::int32_t sum = 0;
      for (std::size_t c = i; c < std::min(s->size(), i + channels); ++c) sum += (*s)[c];
      // The divisor is cast to signed so that a negative sum is not converted to a huge unsigned
      // value; −3 over 2 channels gives −1.
      out.push_back(static_cast<std::int16_t>(sum / static_cast<std::int32_t>(channels)));
    }
    return true;
  }
  return false;
}

std::uint32_t peak_of(const std::vector<std::int16_t>& samples) {
  std::uint32_t peak = 0;
  for (auto s : samples) peak = std::max<std::uint32_t>(peak, static_cast<std::uint32_t>(std::abs(s)));
  return peak;
}

}  // namespace zarn::meeting_microphone
