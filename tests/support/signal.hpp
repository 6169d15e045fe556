#pragma once

// Measures of a captured or decoded signal, for property checks instead of golden bytes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace zarn::test {

inline double rms(std::span<const float> x) {
  if (x.empty()) return 0;
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

inline double peak(std::span<const float> x) {
  double p = 0;
  for (float v : x) p = std::max(p, std::abs(static_cast<double>(v)));
  return p;
}

// The median RMS of consecutive blocks: a glitch of a loaded machine (a block of silence from
// a starved player) moves a few blocks, not the answer.
inline double median_block_rms(std::span<const float> x, std::size_t block) {
  std::vector<double> values;
  for (std::size_t i = 0; i + block <= x.size(); i += block) values.push_back(rms(x.subspan(i, block)));
  if (values.empty()) return rms(x);
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// The dominant frequency from the median spacing of rising zero crossings (interpolated between
// samples), so a gap or glitch from a loaded machine moves a few spacings, not the answer.
inline double tone_frequency(std::span<const float> x, double rate) {
  std::vector<double> crossings;
  for (std::size_t i = 1; i < x.size(); ++i)
    if (x[i - 1] < 0 && x[i] >= 0)
      crossings.push_back(static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
  if (crossings.size() < 3) return 0;
  std::vector<double> spacing;
  for (std::size_t i = 1; i < crossings.size(); ++i) spacing.push_back(crossings[i] - crossings[i - 1]);
  std::nth_element(spacing.begin(), spacing.begin() + static_cast<long>(spacing.size() / 2), spacing.end());
  return rate / spacing[spacing.size() / 2];
}

inline std::vector<float> to_float(std::span<const std::int16_t> x) {
  std::vector<float> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = static_cast<float>(x[i]) / 32768.0f;
  return out;
}

inline std::vector<std::int16_t> sine_i16(double hz, double rate, std::size_t n, double amplitude) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz * i / rate)));
  return out;
}

}  // namespace zarn::test
