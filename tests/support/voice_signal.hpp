#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarn::test {

// Speech-like enough to keep an encoder busy, and closer to speech than a tone: two partials under
// a syllable-rate envelope and a little deterministic noise.
inline std::vector<std::int16_t> voice(std::uint32_t rate, std::size_t n, std::uint32_t seed) {
  std::vector<std::int16_t> out(n);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
    x = x * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(x >> 8) / (1u << 24) - 0.5) * 0.05;
    const double v =
        envelope * (0.3 * std::sin(2 * M_PI * 180 * t) + 0.15 * std::sin(2 * M_PI * 720 * t)) + noise;
    out[i] = static_cast<std::int16_t>(std::lround(v * 32767));
  }
  return out;
}

}  // namespace zarn::test
